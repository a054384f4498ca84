/*
 * Keeps a registry key as a plain value of root, subkey and an Open flag, which OpenRegKey sets
 * from regstore; ReadRegString consults regstore only while that flag is set.
 */
#include "catalogue/WinReg.h"

#include "platform/sysutils.h"

#include <sys/stat.h>

bool OpenRegKey(HKEY_ROOT root, const std::string& subKey, HKEY& key, bool create) {
    // Without create, the key counts as open only if regstore already has it.
    const bool ok = create ? regstore::CreateKey(root, subKey) : regstore::KeyExists(root, subKey);
    key = HKEY{root, subKey, ok};
    return ok;
}

// Only clears the flag, so later reads through this key return their default.
void CloseRegKey(HKEY& key) { key.Open = false; }

std::string ReadRegString(const HKEY& key, const std::string& name, const std::string& def) {
    if (!key.Open) return def;
    const auto value = regstore::ReadValue(key.Root, key.SubKey, name);
    if (!value || value->size() > 256) return def;
    const auto zero = value->find('\0');
    return zero == std::string::npos ? *value : value->substr(0, zero);
}

std::string PadLeft(const std::string& s, int width) {
    std::string t = sysutils::Trim(s);
    // For example, " ab " with width 4 gives "  ab".
    if (width > 0 && t.size() < static_cast<std::size_t>(width)) t.insert(0, static_cast<std::size_t>(width) - t.size(), ' ');
    return t;
}

std::string ZeroPad(long long value, int width) {
    std::string digits = std::to_string(value);
    if (width > 0 && digits.size() < static_cast<std::size_t>(width))
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return digits;
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    // stat follows links, so a symlink to a directory also counts.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
