#include "platform/codec.h"

#include <cerrno>
#include <iconv.h>
#include <utility>

namespace codec {
namespace {

// One iconv descriptor; reset before every use. Each thread keeps its own set of the converters
// it uses, so no descriptor is ever shared between threads.
class TConverter {
public:
    TConverter(const char* to, const char* from) : FCd(iconv_open(to, from)) {}
    ~TConverter() {
        if (Valid()) iconv_close(FCd);
    }
    TConverter(const TConverter&) = delete;
    TConverter& operator=(const TConverter&) = delete;

    bool Valid() const { return FCd != reinterpret_cast<iconv_t>(-1); }

    // Converts as much of `in` as it can, appending to `out`. Returns 0 when all of `in` was
    // converted, else the errno of the stop (EILSEQ or EINVAL) with `in` advanced to the byte
    // that stopped it.
    int Convert(std::string_view& in, std::string& out) {
        iconv(FCd, nullptr, nullptr, nullptr, nullptr);
        char buf[4096];
        while (!in.empty()) {
            char* ip = const_cast<char*>(in.data());
            std::size_t il = in.size();
            char* op = buf;
            std::size_t ol = sizeof buf;
            const std::size_t r = iconv(FCd, &ip, &il, &op, &ol);
            const int err = errno;
            out.append(buf, static_cast<std::size_t>(op - buf));
            in.remove_prefix(in.size() - il);
            if (r == static_cast<std::size_t>(-1) && err != E2BIG) return err;
        }
        return 0;
    }

private:
    iconv_t FCd;
};

TConverter& FromGb18030() {
    thread_local TConverter cd("UTF-8", "GB18030");
    return cd;
}
TConverter& ToGbkCd() {
    thread_local TConverter cd("GBK", "UTF-8");
    return cd;
}
TConverter& ToGb18030() {
    thread_local TConverter cd("GB18030", "UTF-8");
    return cd;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD
constexpr std::string_view kEuroUtf8 = "\xE2\x82\xAC";

// Length of the well-formed UTF-8 character at the front of `s`, or 0 when it does not start
// with one; `bad` then receives the length of the ill-formed part to replace by one "?".
std::size_t Utf8CharLength(std::string_view s, std::size_t& bad) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    std::size_t i = 1;
    for (; i < need && i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const bool ok = i == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
        if (!ok) break;
    }
    if (i == need) return need;
    bad = i; // the maximal start of a character that is cut short
    return 0;
}

// Decodes `in` through `cd` into UTF-8; each byte the converter refuses becomes `replacement`.
// `cp936Euro`: a lone 0x80 is the euro sign, as in the Windows code page.
std::string DecodeToUtf8(TConverter& cd, std::string_view in, std::string_view replacement, bool cp936Euro) {
    std::string out;
    out.reserve(in.size() + in.size() / 2);
    if (!cd.Valid()) return std::string(in);
    while (!in.empty()) {
        if (cd.Convert(in, out) == 0) break;
        if (in.empty()) break;
        if (cp936Euro && static_cast<unsigned char>(in[0]) == 0x80)
            out += kEuroUtf8;
        else
            out += replacement;
        in.remove_prefix(1);
    }
    return out;
}

std::string LowerAscii(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// The label as iconv should see it, or empty when the label is not a plain charset name.
std::string NormaliseLabel(std::string_view charset) {
    while (!charset.empty() && (static_cast<unsigned char>(charset.front()) <= 32 || charset.front() == '"' ||
                                charset.front() == '\''))
        charset.remove_prefix(1);
    while (!charset.empty() && (static_cast<unsigned char>(charset.back()) <= 32 || charset.back() == '"' ||
                                charset.back() == '\'' || charset.back() == ';'))
        charset.remove_suffix(1);
    for (char c : charset) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '.' || c == ':';
        if (!ok) return {};
    }
    std::string label = LowerAscii(charset);
    // Labels that browsers read as a wider character set than they name.
    if (label == "iso-8859-1" || label == "iso8859-1" || label == "latin1" || label == "l1" ||
        label == "ascii" || label == "us-ascii" || label == "iso_8859-1" || label == "cp819" ||
        label == "ibm819")
        return "WINDOWS-1252";
    if (label == "big5" || label == "x-x-big5" || label == "cn-big5" || label == "csbig5")
        return "BIG5-HKSCS";
    if (label == "utf8" || label == "unicode-1-1-utf-8") return "UTF-8";
    if (label == "x-sjis" || label == "ms_kanji") return "SHIFT_JIS";
    return label;
}

} // namespace

std::string GbkToUtf8(std::string_view gbk) {
    // Plain ASCII needs no converter.
    bool ascii = true;
    for (char c : gbk)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) return std::string(gbk);
    return DecodeToUtf8(FromGb18030(), gbk, kReplacement, true);
}

std::string Utf8ToGbk(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    TConverter& gbk = ToGbkCd();
    TConverter& gb18030 = ToGb18030();
    while (!utf8.empty()) {
        // Runs of ASCII pass straight through.
        std::size_t n = 0;
        while (n < utf8.size() && static_cast<unsigned char>(utf8[n]) < 0x80)
            ++n;
        out.append(utf8.substr(0, n));
        utf8.remove_prefix(n);
        if (utf8.empty()) break;

        std::size_t bad = 0;
        const std::size_t len = Utf8CharLength(utf8, bad);
        if (len == 0) {
            out += '?';
            utf8.remove_prefix(bad);
            continue;
        }
        // Convert the run of well-formed characters up to the next ASCII byte in one call.
        std::size_t end = len;
        while (end < utf8.size() && static_cast<unsigned char>(utf8[end]) >= 0x80) {
            std::size_t b = 0;
            const std::size_t l = Utf8CharLength(utf8.substr(end), b);
            if (l == 0) break;
            end += l;
        }
        std::string_view run = utf8.substr(0, end);
        utf8.remove_prefix(end);
        while (!run.empty()) {
            if (gbk.Valid() && gbk.Convert(run, out) == 0) break;
            // A character outside GBK: its GB18030 form, or "?" when even that has none.
            std::size_t b = 0;
            const std::size_t l = Utf8CharLength(run, b);
            std::string_view one = run.substr(0, l ? l : 1);
            run.remove_prefix(one.size());
            std::string four;
            if (gb18030.Valid() && gb18030.Convert(one, four) == 0)
                out += four;
            else
                out += '?';
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t bad = 0;
        const std::size_t len = Utf8CharLength(bytes, bad);
        if (len == 0) return false;
        bytes.remove_prefix(len);
    }
    return true;
}

std::string FileNameToUtf8(std::string_view bytes) {
    if (IsValidUtf8(bytes)) return std::string(bytes);
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD
    std::string gbk = GbkToUtf8(bytes);
    if (gbk.find(kReplacement) == std::string::npos) return gbk;
    // Neither: the UTF-8 characters as they are, every other byte escaped.
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (length > 1 && (i + length > bytes.size() || !IsValidUtf8(bytes.substr(i, length)))) length = 0;
        if (length == 0) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[lead >> 4];
            out += kHex[lead & 15];
            ++i;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    return out;
}

bool IsGbFamily(std::string_view charset) {
    std::string label = LowerAscii(charset);
    std::string_view l = label;
    while (!l.empty() && static_cast<unsigned char>(l.front()) <= 32)
        l.remove_prefix(1);
    while (!l.empty() && static_cast<unsigned char>(l.back()) <= 32)
        l.remove_suffix(1);
    static constexpr std::string_view kNames[] = {
        "gb2312",      "gbk",       "gb18030",         "cp936",    "x-gbk",   "ms936",
        "windows-936", "euc-cn",    "x-euc-cn",        "csgb2312", "chinese", "gb_2312-80",
        "gb_2312",     "iso-ir-58", "csiso58gb231280", "936",      "x-cp936",
    };
    for (std::string_view n : kNames)
        if (l == n) return true;
    return false;
}

bool Decodes(std::string_view bytes, std::string_view charset) {
    const bool gb = IsGbFamily(charset);
    const std::string label = gb ? std::string("gb18030") : NormaliseLabel(charset);
    if (label.empty()) return true;
    if (label == "utf-8") {
        while (!bytes.empty()) {
            std::size_t bad = 0;
            const std::size_t len = Utf8CharLength(bytes, bad);
            if (len == 0) {
                // A character cut short by the end: a lead byte and only continuation bytes.
                const auto lead = static_cast<unsigned char>(bytes[0]);
                return lead >= 0xC2 && lead <= 0xF4 && bad == bytes.size();
            }
            bytes.remove_prefix(len);
        }
        return true;
    }
    auto check = [&](TConverter& cd) {
        if (!cd.Valid()) return true;
        std::string sink;
        while (!bytes.empty()) {
            const int err = cd.Convert(bytes, sink);
            if (err == 0 || err == EINVAL) return true; // EINVAL: cut short at the end
            if (!(gb && static_cast<unsigned char>(bytes[0]) == 0x80)) return false;
            bytes.remove_prefix(1);
        }
        return true;
    };
    if (gb) return check(FromGb18030());
    TConverter cd("UTF-8", label.c_str());
    return check(cd);
}

std::string ToGbk(std::string_view bytes, std::string_view charset) {
    if (IsGbFamily(charset)) return std::string(bytes);
    const std::string label = NormaliseLabel(charset);
    if (label.empty()) return std::string(bytes);
    if (label == "utf-8") return Utf8ToGbk(bytes);
    TConverter cd("UTF-8", label.c_str());
    if (!cd.Valid()) return std::string(bytes);
    // Bytes the source character set does not define become "?".
    return Utf8ToGbk(DecodeToUtf8(cd, bytes, "?", false));
}

} // namespace codec
