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

} // namespace uitext
