/*
 * Reads XMLTV programme guides, plain or gzip, into channels with timed programmes, and merges
 * several such files into one guide. Callers run ReadFile once per file and then Finish before
 * Match, NowNext or Between. Finish sorts and tidies each channel's list and builds the name
 * index, and those lookups rely on both. Times are seconds since 1970-01-01 UTC. The file also
 * keeps the table of address-to-tvg-id pairs, the list of guide sources in the config file, and a
 * cache file name derived from each source address.
 */
#include "player/guide.h"

#include "platform/atomicfile.h"
#include "platform/inifile.h"

#include <libxml/xmlreader.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace guide {

namespace {

// ---------------------------------------------------------------------------------------
// UTF-8 helpers

// Decodes one character at `i` (advancing it); malformed bytes come out as themselves.
char32_t NextChar(std::string_view s, std::size_t& i) {
    // The lead byte gives the length: 0xC0-0xDF two bytes, 0xE0-0xEF three, 0xF0-0xF7 four. A
    // stray continuation byte or 0xF8 and above gives 0 and comes back as its own value.
    const auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return b;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For example, C3 A9 gives 3, then (3 << 6) | 0x29 = U+00E9.
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        const auto cb = static_cast<unsigned char>(s[i + k]);
        // Only the lead byte is consumed, so the next call starts again at the byte that broke the
        // sequence.
        if ((cb & 0xC0) != 0x80) {
            ++i;
            return b;
        }
        c = (c << 6) | (cb & 0x3F);
    }
    i += len;
    return c;
}

// A lone byte 0x80-0xFF passed through by NextChar is written back as a two-byte sequence (0xFF
// becomes C3 BF). The output is therefore valid UTF-8 even when the input was not.
void PutChar(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Traditional forms common in channel names, each followed by its simplified form.
constexpr std::u32string_view kTradSimp =
    U"視视電电臺台衛卫華华東东國国際际聞闻樂乐劇剧體体藝艺綜综網网開开經经濟济軍军農农業业亞亚灣湾廣广"
    U"鳳凤龍龙頻频錄录專专門门畫画動动兒儿學学歷历財财環环線线無无時时紀纪實实遊游戲戏點点書书聯联風风"
    U"雲云話话語语長长場场車车馬马鳥鸟魚鱼韓韩區区廳厅萬万與与兩两為为氣气戰战愛爱島岛黃黄頭头蘇苏陝陕"
    U"遼辽寧宁貴贵號号團团級级訊讯眾众衆众優优選选購购買买賣卖碼码運运遠远達达邊边當当來来後后麗丽鄉乡"
    U"臺台灣湾門门驗验檔档覽览館馆鐵铁織织藍蓝綠绿紅红銀银錢钱證证課课題题設设計计師师醫医藥药壽寿養养"
    U"親亲愛爱豐丰農农漢汉滬沪閩闽贛赣鄂鄂湘湘蒙蒙晉晋冀冀豫豫魯鲁遼辽吉吉黑黑粵粤瓊琼渝渝蜀蜀雲云貴贵"
    U"陝陕甘甘寧宁青青疆疆藏藏港港澳澳臺台";

// Folds case, full-width forms and the listed traditional characters, so that names written
// differently give the same key.
char32_t Fold(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 32;
    // Full-width U+FF01-U+FF5E shift onto ASCII 0x21-0x7E and are folded again, so U+FF21 becomes
    // 'A' and then 'a'.
    if (c >= 0xFF01 && c <= 0xFF5E) return Fold(c - 0xFEE0); // full-width ASCII
    if (c >= 0x4E00) {
        // This is a linear scan over the pairs. Only even positions are compared, so a simplified
        // form is never remapped, and the first pair that matches wins.
        for (std::size_t i = 0; i + 1 < kTradSimp.size(); i += 2)
            if (kTradSimp[i] == c) return kTradSimp[i + 1];
    }
    return c;
}

// Blanks are dropped from keys entirely, so "CCTV 1", "CCTV1" and "cctv 1" with a no-break or
// ideographic space all normalise alike.
bool IsBlank(char32_t c) {
    return c <= 0x20 || c == 0x3000 || c == 0xA0;
}

// The text cut to at most `max` bytes without splitting a character.
void CutUtf8(std::string& s, std::size_t max) {
    if (s.size() <= max) return;
    std::size_t n = max;
    // s[n] is in range because s is longer than max. The loop steps back over continuation bytes
    // to the start of a character. For example, "ab" followed by a 3-byte character cut at 4
    // becomes "ab".
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    s.resize(n);
}

std::string Trim(std::string s) {
    // Only ASCII controls and spaces are stripped here, not the Unicode blanks IsBlank knows.
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20)
        --e;
    return s.substr(b, e - b);
}

// ---------------------------------------------------------------------------------------
// Calendar

std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counts days from 1970-01-01 in the Gregorian calendar. Treating the year as starting in
    // March puts the leap day at its end. For 1970-01-01: y=1969, era=4, yoe=369, doy=306,
    // doe=135080, and 584388+135080-719468=0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool Digits(std::string_view s, std::size_t pos, std::size_t n, int& value) {
    // Reads exactly n decimal digits. On failure, value may already hold the digits read before
    // the bad one.
    if (pos + n > s.size()) return false;
    value = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// The reader's input: plain or gzip through zlib, which reads plain files as they are.

struct TInput {
    // This state is shared with the libxml2 callbacks. Failed and Error let ReadFile report the
    // real cause (a cancel or a zlib error) instead of a bare XML failure.
    gzFile File = nullptr;
    bool Failed = false;
    std::string Error;
    const std::atomic<bool>* Cancel = nullptr;
};

int ReadInput(void* context, char* buffer, int len) {
    auto* in = static_cast<TInput*>(context);
    // Checked before every read. Returning -1 makes the reader stop with an error, which is how a
    // cancel ends a long parse.
    if (in->Cancel && in->Cancel->load()) {
        in->Failed = true;
        in->Error = "cancelled";
        return -1;
    }
    const int n = gzread(in->File, buffer, static_cast<unsigned>(len));
    int err = Z_OK;
    const char* msg = gzerror(in->File, &err);
    if (n < 0 || (err != Z_OK && err != Z_STREAM_END)) {
        in->Failed = true;
        in->Error = std::string("broken file: ") + (msg ? msg : "read error");
        return -1;
    }
    return n;
}

// Does nothing, because ReadFile closes the gzFile itself after freeing the reader.
int CloseInput(void*) {
    return 0;
}

// Discards libxml2's messages; failures are seen through the return value of xmlTextReaderRead
// instead.
void SilentErrors(void*, const char*, xmlParserSeverities, xmlTextReaderLocatorPtr) {}

std::string AttributeOf(xmlTextReaderPtr reader, const char* name) {
    std::string s;
    // A missing attribute and an empty one both give "". Moving back to the element keeps later
    // depth and empty-element checks on the element itself.
    if (xmlTextReaderMoveToAttribute(reader, BAD_CAST name) == 1) {
        if (const xmlChar* v = xmlTextReaderConstValue(reader)) s = reinterpret_cast<const char*>(v);
        xmlTextReaderMoveToElement(reader);
    }
    return s;
}

// The text of the element the reader stands on; the reader moves to its end.
std::string ElementText(xmlTextReaderPtr reader, std::size_t max) {
    std::string text;
    if (xmlTextReaderIsEmptyElement(reader)) return text;
    // Collects the text of every descendant until the end tag at the element's own depth. The size
    // is checked before each append, so the result can pass max by one text node, and callers cut
    // it afterwards.
    const int depth = xmlTextReaderDepth(reader);
    while (xmlTextReaderRead(reader) == 1) {
        const int type = xmlTextReaderNodeType(reader);
        if (type == XML_READER_TYPE_END_ELEMENT && xmlTextReaderDepth(reader) == depth) break;
        if ((type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
             type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE) &&
            text.size() <= max) {
            if (const xmlChar* v = xmlTextReaderConstValue(reader)) text += reinterpret_cast<const char*>(v);
        }
    }
    return text;
}

bool NameIs(xmlTextReaderPtr reader, const char* name) {
    // Compares the local name, so a namespace prefix does not matter.
    const xmlChar* n = xmlTextReaderConstLocalName(reader);
    return n && std::strcmp(reinterpret_cast<const char*>(n), name) == 0;
}

// A programme paired with its channel id until ReadFile files it under that channel.
struct TRawProgramme {
    std::string Channel;
    TProgramme P;
};

} // namespace

// ---------------------------------------------------------------------------------------

std::string NormaliseName(std::string_view utf8) {
    // The same path builds the index keys in Finish and the lookup key in Match. For example,
    // full-width "ＣＣＴＶ 1" gives "cctv1".
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t c = NextChar(utf8, i);
        if (IsBlank(c)) continue;
        PutChar(out, Fold(c));
    }
    return out;
}

// Accepts YYYYMMDD, optionally followed by hh, hhmm or hhmmss, then an optional zone. Spaces are
// allowed at both ends and before the zone.
bool ParseXmltvTime(std::string_view text, std::int64_t& result) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    int y, mo, d, h = 0, mi = 0, s = 0;
    if (!Digits(text, 0, 4, y) || !Digits(text, 4, 2, mo) || !Digits(text, 6, 2, d)) return false;
    std::size_t pos = 8;
    if (Digits(text, 8, 2, h)) {
        pos = 10;
        if (Digits(text, 10, 2, mi)) {
            pos = 12;
            if (Digits(text, 12, 2, s)) pos = 14;
        }
    }
    // A seconds value of 60 is let through for a leap second.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
    std::int64_t offset = 0;
    std::string_view rest = text.substr(pos);
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    if (!rest.empty()) {
        int oh, om;
        // Any trailing text other than a UTC name or an offset of exactly five characters (at most
        // +14 hours and 59 minutes) rejects the time.
        if (rest == "Z" || rest == "UTC" || rest == "GMT") {
            // UTC
        } else if ((rest[0] == '+' || rest[0] == '-') && rest.size() == 5 && Digits(rest, 1, 2, oh) &&
                   Digits(rest, 3, 2, om) && oh <= 14 && om <= 59) {
            offset = (oh * 3600 + om * 60) * (rest[0] == '-' ? -1 : 1);
        } else {
            return false;
        }
    }
    // The offset is subtracted to reach UTC. For example, "19700101010000 +0100" gives 0 + 3600 -
    // 3600 = 0.
    result = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
             mi * 60 + s - offset;
    return true;
}

bool TGuide::ReadFile(const std::string& fileName, std::string* error, const TReadLimits& limits,
                      const std::atomic<bool>* cancel) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    TInput in;
    in.Cancel = cancel;
    in.File = gzopen(fileName.c_str(), "rb");
    if (!in.File) return fail("cannot open " + fileName);
    // Uses a 128 KiB buffer for zlib reads. gzopen reads a file without a gzip header as it is.
    gzbuffer(in.File, 128 * 1024);
    xmlTextReaderPtr reader =
        xmlReaderForIO(ReadInput, CloseInput, &in, nullptr, nullptr,
                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT);
    if (!reader) {
        gzclose(in.File);
        return fail("cannot read " + fileName);
    }
    xmlTextReaderSetErrorHandler(reader, SilentErrors, nullptr);

    // This file's channels; programmes go straight to their channel.
    std::vector<TGuideChannel> channels;
    // Maps an id to its position in `channels`. channelOf creates a channel on first sight, so a
    // programme that comes before its channel element is still kept.
    std::unordered_map<std::string, std::size_t> index;
    auto channelOf = [&](const std::string& id) -> TGuideChannel& {
        auto it = index.find(id);
        if (it == index.end()) {
            it = index.emplace(id, channels.size()).first;
            channels.emplace_back().Id = id;
        }
        return channels[it->second];
    };
    std::size_t kept = 0;
    bool sawRoot = false;
    int r;
    while ((r = xmlTextReaderRead(reader)) == 1) {
        if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT) continue;
        const int depth = xmlTextReaderDepth(reader);
        if (depth == 0) {
            // The first element must be tv. Otherwise reading stops, and sawRoot stays false
            // unless the XML itself broke.
            if (!NameIs(reader, "tv")) break;
            sawRoot = true;
            continue;
        }
        if (depth != 1) continue;
        if (NameIs(reader, "channel")) {
            TGuideChannel ch;
            ch.Id = AttributeOf(reader, "id");
            // At most 16 display names of up to 256 bytes are kept per channel element. A repeated
            // channel element with the same id adds its names to the earlier one.
            if (!xmlTextReaderIsEmptyElement(reader)) {
                while ((r = xmlTextReaderRead(reader)) == 1) {
                    const int type = xmlTextReaderNodeType(reader);
                    if (type == XML_READER_TYPE_END_ELEMENT && xmlTextReaderDepth(reader) == 1) break;
                    if (type == XML_READER_TYPE_ELEMENT && NameIs(reader, "display-name")) {
                        std::string name = Trim(ElementText(reader, 256));
                        CutUtf8(name, 256);
                        if (!name.empty() && ch.Names.size() < 16) ch.Names.push_back(std::move(name));
                    }
                }
                // The document ended or failed inside the element; the checks after the loop tell
                // which.
                if (r != 1) break;
            }
            // Channels without an id are dropped.
            if (!ch.Id.empty()) {
                TGuideChannel& c = channelOf(ch.Id);
                for (auto& n : ch.Names)
                    c.Names.push_back(std::move(n));
            }
        } else if (NameIs(reader, "programme")) {
            TRawProgramme p;
            p.Channel = AttributeOf(reader, "channel");
            // Once MaxProgrammes is reached, the remaining programmes are still parsed, so
            // well-formedness is still checked, but they are no longer kept.
            const bool wanted = !p.Channel.empty() && kept < limits.MaxProgrammes;
            const bool timed = ParseXmltvTime(AttributeOf(reader, "start"), p.P.Start);
            if (!ParseXmltvTime(AttributeOf(reader, "stop"), p.P.Stop)) p.P.Stop = 0;
            if (!xmlTextReaderIsEmptyElement(reader)) {
                while ((r = xmlTextReaderRead(reader)) == 1) {
                    const int type = xmlTextReaderNodeType(reader);
                    if (type == XML_READER_TYPE_END_ELEMENT && xmlTextReaderDepth(reader) == 1) break;
                    if (wanted && type == XML_READER_TYPE_ELEMENT && p.P.Title.empty() &&
                        NameIs(reader, "title")) {
                        p.P.Title = Trim(ElementText(reader, limits.MaxTitleBytes));
                        CutUtf8(p.P.Title, limits.MaxTitleBytes);
                    }
                }
                if (r != 1) break;
            }
            // A programme is kept if it starts no later than KeepUntil and ends, or starts if its
            // stop is unknown, no earlier than KeepFrom. With KeepFrom 1000, a programme from 900
            // to 1100 is kept, but one starting at 900 with no stop is dropped.
            if (wanted && timed && p.P.Start <= limits.KeepUntil &&
                (p.P.Stop == 0 ? p.P.Start : p.P.Stop) >= limits.KeepFrom) {
                channelOf(p.Channel).Programmes.push_back(std::move(p.P));
                ++kept;
            }
        } else if (!xmlTextReaderIsEmptyElement(reader)) {
            // Skips the whole subtree in one step, so only elements at depth 1 are ever examined.
            xmlTextReaderNext(reader); // skip what a guide may hold besides channels and programmes
        }
    }
    // The reader is freed before the gzFile is closed because its callbacks hold in.File. An input
    // failure is reported ahead of the generic XML error.
    const bool broken = r < 0 || in.Failed;
    xmlFreeTextReader(reader);
    gzclose(in.File);
    if (in.Failed) return fail(in.Error);
    if (broken) return fail("not a well-formed XML file");
    if (!sawRoot) return fail("not an XMLTV guide");

    // Merge into this guide.
    for (auto& ch : channels) {
        auto it = FById.find(ch.Id);
        if (it == FById.end()) {
            FById.emplace(ch.Id, FChannels.size());
            FChannels.push_back(std::move(ch));
        } else {
            TGuideChannel& old = FChannels[it->second];
            for (auto& n : ch.Names)
                old.Names.push_back(std::move(n));
            for (auto& p : ch.Programmes)
                old.Programmes.push_back(std::move(p));
        }
    }
    return true;
}

// Can be called again after more files are read: the name index is rebuilt from scratch.
void TGuide::Finish() {
    FByName.clear();
    for (std::size_t i = 0; i < FChannels.size(); ++i) {
        auto& list = FChannels[i].Programmes;
        // stable_sort keeps read order among equal starts, so the first-read programme at a given
        // start survives the duplicate check below.
        std::stable_sort(list.begin(), list.end(),
                         [](const TProgramme& a, const TProgramme& b) { return a.Start < b.Start; });
        std::vector<TProgramme> clean;
        clean.reserve(list.size());
        for (auto& p : list) {
            if (!clean.empty() && clean.back().Start == p.Start) continue;
            // A missing or overlapping stop is clipped to the next start. For example, A at 10:00
            // with no stop followed by B at 10:30 gives A a stop of 10:30.
            if (!clean.empty() && (clean.back().Stop == 0 || clean.back().Stop > p.Start))
                clean.back().Stop = p.Start;
            clean.push_back(std::move(p));
        }
        // The last one without a stop time: until the end of the hour after its start.
        if (!clean.empty() && clean.back().Stop <= clean.back().Start)
            clean.back().Stop = clean.back().Start + 3600;
        // Drops programmes of zero or negative length, such as a source whose stop comes before
        // its start.
        std::erase_if(clean, [](const TProgramme& p) { return p.Stop <= p.Start; });
        clean.shrink_to_fit();
        list = std::move(clean);
        // Keys are not overwritten by emplace, and ids are added only after every display name.
        for (const auto& n : FChannels[i].Names)
            FByName.emplace(NormaliseName(n), i);
    }
    // Names not given by any channel: its id.
    for (std::size_t i = 0; i < FChannels.size(); ++i)
        FByName.emplace(NormaliseName(FChannels[i].Id), i);
}

std::size_t TGuide::ProgrammeCount() const {
    std::size_t n = 0;
    for (const auto& c : FChannels)
        n += c.Programmes.size();
    return n;
}

const TGuideChannel* TGuide::FindById(std::string_view id) const {
    // Ids match byte for byte, without normalisation.
    auto it = FById.find(std::string(id));
    return it == FById.end() ? nullptr : &FChannels[it->second];
}

const TGuideChannel* TGuide::Match(std::string_view tvgId, std::string_view nameUtf8) const {
    if (!tvgId.empty())
        if (const auto* c = FindById(tvgId)) return c;
    const std::string key = NormaliseName(nameUtf8);
    // An empty key, from a name of blanks only, never matches.
    if (key.empty()) return nullptr;
    auto it = FByName.find(key);
    return it == FByName.end() ? nullptr : &FChannels[it->second];
}

TGuide::TNowNext TGuide::NowNext(const TGuideChannel& channel, std::int64_t t) {
    TNowNext r;
    const auto& list = channel.Programmes;
    // Relies on Finish's ordering. With programmes 10:00-10:30 and 11:00-12:00 at t = 10:45, Next
    // is the 11:00 programme and Now stays null because 10:30 <= t.
    auto it = std::upper_bound(list.begin(), list.end(), t,
                               [](std::int64_t v, const TProgramme& p) { return v < p.Start; });
    if (it != list.begin() && std::prev(it)->Stop > t) r.Now = &*std::prev(it);
    if (it != list.end()) r.Next = &*it;
    return r;
}

std::vector<const TProgramme*> TGuide::Between(const TGuideChannel& channel, std::int64_t from,
                                               std::int64_t to) {
    std::vector<const TProgramme*> out;
    const auto& list = channel.Programmes;
    // After Finish, stops rise along with starts, so a binary search on Stop is valid. A programme
    // ending exactly at `from` is excluded.
    auto it = std::lower_bound(list.begin(), list.end(), from,
                               [](const TProgramme& p, std::int64_t v) { return p.Stop <= v; });
    for (; it != list.end() && it->Start < to; ++it)
        out.push_back(&*it);
    return out;
}

// ---------------------------------------------------------------------------------------

void TTvgIds::Load(const std::string& fileName) {
    // A missing file leaves the table empty. For duplicate addresses the later line wins, and the
    // id is everything after the first tab.
    FIds.clear();
    std::ifstream in(fileName, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Line ends of any number of CRs: an id never ends in one (Set takes them out).
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto tab = line.find('\t');
        if (tab == std::string::npos || tab == 0 || tab + 1 == line.size()) continue;
        FIds[line.substr(0, tab)] = line.substr(tab + 1);
    }
}

bool TTvgIds::Save(const std::string& fileName) const {
    std::string text;
    for (const auto& [address, id] : FIds)
        text += address + '\t' + id + '\n';
    // The whole table is rewritten through atomicfile.
    return atomicfile::WriteFile(fileName, text);
}

void TTvgIds::Set(const std::string& address, const std::string& id) {
    auto clean = [](std::string s) {
        // Tabs and line ends are removed so that each pair stays one line of "address<TAB>id" that
        // Load can read back.
        std::erase_if(s, [](char c) { return c == '\t' || c == '\r' || c == '\n'; });
        return s;
    };
    const std::string a = clean(address), i = clean(id);
    if (a.empty()) return;
    // An empty id removes the address from the table.
    if (i.empty())
        FIds.erase(a);
    else
        FIds[a] = i;
}

std::string TTvgIds::Get(const std::string& address) const {
    auto it = FIds.find(address);
    return it == FIds.end() ? std::string() : it->second;
}

std::vector<std::string> ReadSources(const std::string& configFile) {
    const TIniFile ini(configFile);
    std::vector<std::string> out;
    // Key names are ignored. Every non-empty value passes through AddSource, which drops
    // case-insensitive duplicates.
    for (const auto& key : ini.ReadSection(kSourceSection)) {
        std::string v = ini.ReadString(kSourceSection, key, "");
        if (!v.empty()) AddSource(out, v);
    }
    return out;
}

bool WriteSources(const std::string& configFile, const std::vector<std::string>& sources) {
    TIniFile ini(configFile);
    // The section is rewritten as source1, source2 and so on, in list order. The result is
    // EndUpdate's.
    ini.BeginUpdate();
    ini.EraseSection(kSourceSection);
    ini.AddSection(kSourceSection);
    for (std::size_t i = 0; i < sources.size(); ++i)
        ini.WriteString(kSourceSection, "source" + std::to_string(i + 1), sources[i]);
    return ini.EndUpdate();
}

bool AddSource(std::vector<std::string>& sources, const std::string& address) {
    const std::string a = Trim(address);
    if (a.empty()) return false;
    auto same = [&](const std::string& s) {
        return s.size() == a.size() && std::equal(s.begin(), s.end(), a.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) ==
                          std::tolower(static_cast<unsigned char>(y));
               });
    };
    if (std::any_of(sources.begin(), sources.end(), same)) return false;
    sources.push_back(a);
    return true;
}

int NoteImport(const progfiles::TProgramFiles& files, const std::vector<std::string>& guideUrls,
               const std::vector<std::pair<std::string, std::string>>& tvgIds) {
    int added = 0;
    if (!guideUrls.empty()) {
        const std::string config = files.Modify("config.sys");
        std::vector<std::string> sources = ReadSources(config);
        for (const auto& u : guideUrls)
            added += AddSource(sources, u) ? 1 : 0;
        // The config file is written only when at least one new source was added.
        if (added) WriteSources(config, sources);
    }
    if (!tvgIds.empty()) {
        const std::string file = files.Modify(kTvgIdFile);
        TTvgIds ids;
        ids.Load(file);
        for (const auto& [address, id] : tvgIds)
            ids.Set(address, id);
        ids.Save(file);
    }
    return added;
}

std::string SourceFileName(const std::string& address) {
    // A 64-bit FNV-1a hash of the address bytes, written as 16 hex digits. The same address always
    // maps to the same cache file, but addresses differing only in case get different files.
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : address)
        h = (h ^ c) * 1099511628211ull;
    char buf[40];
    std::snprintf(buf, sizeof buf, "guide/%016llx.xml", static_cast<unsigned long long>(h));
    return buf;
}

} // namespace guide
