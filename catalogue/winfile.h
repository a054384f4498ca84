// File version and file name helpers.
#pragma once

#include <string>

// "major.minor.release.build" of the file's version record; "0.0.0.0" without one.
std::string GetFileVersionText(const std::string& programFileName);

// Trims and deletes the characters = - \ / : * ? " < > | % _; the two bytes of a double-byte
// character are kept together.
std::string CleanFileName(const std::string& s);

bool DirectoryExists(const std::string& path);
