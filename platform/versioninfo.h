// The version record that the build stamps into every program of the suite.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace versioninfo {

using TVersion = std::array<unsigned, 4>; // major, minor, release, build

// The file version of the record in the given file, or nothing when the file has none
// (or cannot be read).
std::optional<TVersion> ReadFileVersion(const std::string& fileName);

// The record of the running program.
TVersion OwnVersion();

} // namespace versioninfo
