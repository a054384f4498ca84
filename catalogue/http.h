// Web helpers shared by the player and the media search tool.
#pragma once

#include <string>

// Whether the system reports a connection to the Internet.
bool IsConnected();

// Whether the extension of the file name or address (query and fragment ignored), in lower
// case, is one of the page extensions.
bool IsPageExt(const std::string& name);
