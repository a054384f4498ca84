// Texts at the player's window boundary: the windows show Unicode, the catalogue and the files
// hold GBK bytes.
#pragma once

#include "platform/codec.h"

#include <QString>

#include <string>

namespace uitext {

inline QString U(const char* utf8) { return QString::fromUtf8(utf8); }
inline QString FromGbk(const std::string& s) { return QString::fromStdString(codec::GbkToUtf8(s)); }
inline std::string ToGbk(const QString& s) { return codec::Utf8ToGbk(s.toStdString()); }

// The player's title, which its message boxes carry.
QString ApplicationTitle();

// A failure as the core libraries word it (in English, UTF-8 or GBK bytes), in Chinese for the
// user: the reasons of the file operations and of the system ("No space left on device"), and
// those of the playlist reader, keeping the file names and numbers they name.
QString Reason(const std::string& text);

} // namespace uitext
