// Registry access and padding helpers.
#pragma once

#include "platform/regstore.h"

#include <string>

using HKEY_ROOT = regstore::TRoot;
inline constexpr HKEY_ROOT HKEY_CLASSES_ROOT = regstore::TRoot::ClassesRoot;
inline constexpr HKEY_ROOT HKEY_CURRENT_USER = regstore::TRoot::CurrentUser;
inline constexpr HKEY_ROOT HKEY_LOCAL_MACHINE = regstore::TRoot::LocalMachine;
inline constexpr HKEY_ROOT HKEY_USERS = regstore::TRoot::Users;

// An open key: the root and the path below it.
struct HKEY {
    HKEY_ROOT Root = HKEY_CURRENT_USER;
    std::string SubKey;
    bool Open = false;
};

// Opens (with `create`: creates or opens) the key. True on success.
bool OpenRegKey(HKEY_ROOT root, const std::string& subKey, HKEY& key, bool create);
void CloseRegKey(HKEY& key);

// The value's bytes up to the first zero byte; `def` when it cannot be read or is longer
// than 256 bytes. An empty name reads the key's default value.
std::string ReadRegString(const HKEY& key, const std::string& name, const std::string& def);

// The trimmed text with spaces in front up to `width` bytes; longer texts are not cut.
std::string PadLeft(const std::string& s, int width);
// The decimal digits with "0" in front up to `width` characters; never cut.
std::string ZeroPad(long long value, int width);

bool DirectoryExists(const std::string& path);
