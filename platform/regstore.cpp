// The store is a profile file with one section per key, named by the root and the key path:
//
//   [HKEY_CURRENT_USER\Software\Maker\Program]
//   @=the key's default value
//   Name=value
//
// Key path parts, value names and values are escaped so that any bytes survive the profile
// format's reading rules: "%" followed by two hex digits stands for control bytes, "%", and the
// characters that the format gives a meaning ("=", "[", "]", ";", "\"", "@", DEL), and for blanks at
// either end.
#include "platform/regstore.h"

#include "platform/inifile.h"
#include "platform/progdir.h"
#include "platform/sysutils.h"

#include <cstdlib>
#include <mutex>
#include <vector>

namespace regstore {
namespace {

// Reads and writes of the store are read-modify-write cycles of one file.
std::mutex& StoreLock() {
    static std::mutex m;
    return m;
}

const char* RootName(TRoot root) {
    switch (root) {
    case TRoot::ClassesRoot:
        return "HKEY_CLASSES_ROOT";
    case TRoot::CurrentUser:
        return "HKEY_CURRENT_USER";
    case TRoot::LocalMachine:
        return "HKEY_LOCAL_MACHINE";
    case TRoot::Users:
        return "HKEY_USERS";
    case TRoot::CurrentConfig:
        return "HKEY_CURRENT_CONFIG";
    }
    return "HKEY_UNKNOWN";
}

bool NeedsEscape(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == '%' || c == '=' || c == '[' || c == ']' || c == ';' || c == '"' ||
           c == '@' || c == '\\';
}

// A GBK double-byte character is kept whole, whatever its trail byte.
bool IsGbkPair(std::string_view s, std::size_t i) {
    if (i + 1 >= s.size() || !sysutils::IsGbkLead(static_cast<unsigned char>(s[i]))) return false;
    const auto t = static_cast<unsigned char>(s[i + 1]);
    return t >= 0x40 && t <= 0xFE && t != 0x7F;
}

std::string Escape(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (IsGbkPair(s, i)) {
            out += s[i];
            out += s[++i];
            continue;
        }
        const bool edgeBlank = c == ' ' && (i == 0 || i + 1 == s.size());
        if (NeedsEscape(c) || edgeBlank || c >= 0x80) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string Unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (IsGbkPair(s, i)) {
            out += s[i];
            out += s[++i];
            continue;
        }
        if (c == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
            i += 2;
            continue;
        }
        out += s[i];
    }
    return out;
}

// The section name of a key: the root and the escaped parts of the path joined by "\"; empty
// parts (doubled, leading or trailing separators) are dropped, as the system does.
std::string SectionOf(TRoot root, std::string_view subKey) {
    std::string section = RootName(root);
    std::size_t pos = 0;
    while (pos <= subKey.size()) {
        std::size_t sep = sysutils::FindGbk(subKey, '\\', pos);
        if (sep == std::string_view::npos) sep = subKey.size();
        const std::string_view part = subKey.substr(pos, sep - pos);
        if (!part.empty()) section.append(1, '\\').append(Escape(part));
        pos = sep + 1;
    }
    return section;
}

std::string ValueKey(std::string_view name) {
    return name.empty() ? std::string("@") : Escape(name);
}

} // namespace

std::string StorePath() {
    if (const char* env = std::getenv("QOLBY_REGISTRY"); env != nullptr && env[0] != '\0') return env;
    return progdir::ConfigFolder() + "registry.ini";
}

bool KeyExists(TRoot root, const std::string& subKey) {
    const std::string section = SectionOf(root, subKey);
    if (section == RootName(root)) return true;
    std::lock_guard lock(StoreLock());
    TIniFile ini(StorePath());
    // A key exists when it was created or has a subkey.
    const std::string prefix = section + "\\";
    for (const std::string& s : ini.ReadSections())
        if (sysutils::SameText(s, section) ||
            (s.size() > prefix.size() &&
             sysutils::SameText(std::string_view(s).substr(0, prefix.size()), prefix)))
            return true;
    return false;
}

bool CreateKey(TRoot root, const std::string& subKey) {
    const std::string section = SectionOf(root, subKey);
    std::lock_guard lock(StoreLock());
    TIniFile ini(StorePath());
    return ini.AddSection(section);
}

std::optional<std::string> ReadValue(TRoot root, const std::string& subKey, const std::string& name) {
    const std::string section = SectionOf(root, subKey);
    std::lock_guard lock(StoreLock());
    TIniFile ini(StorePath());
    const std::string key = ValueKey(name);
    if (!ini.ValueExists(section, key)) return std::nullopt;
    return Unescape(ini.ReadString(section, key, ""));
}

bool WriteValue(TRoot root, const std::string& subKey, const std::string& name, const std::string& value) {
    const std::string section = SectionOf(root, subKey);
    std::lock_guard lock(StoreLock());
    TIniFile ini(StorePath());
    return ini.WriteString(section, ValueKey(name), Escape(value));
}

} // namespace regstore
