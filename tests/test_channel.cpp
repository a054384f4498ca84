// Catalogue records, scrambling and single-record file operations.
#include "catalogue/channel.h"
#include "platform/codec.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

using testutil::ReadAll;
using testutil::TempDir;
using testutil::WriteAll;

namespace {

// Passes UTF-8 literals through codec::Utf8ToGbk, so tests can write Chinese text readably while
// the records hold the converted bytes.
std::string G(const char* utf8) { return codec::Utf8ToGbk(utf8); }

// Sets only the caption, the main URL, area, city and kind. URL0 to URL2 and No keep whatever a
// default-constructed record holds.
TNetMediaRec MakeRec(const std::string& name, const std::string& url, const std::string& area = "Area",
                     const std::string& city = "City", int kind = 0) {
    TNetMediaRec r;
    r.ChanCaption = name;
    r.URL = url;
    r.Area = area;
    r.City = city;
    r.Kind = kind;
    return r;
}

// Reads the file directly, without any class decoding, and copies the n-th kRecordSize-byte slice
// over a record. This relies on TNetMediaRec having the exact layout of one on-disk record. The
// caller must pass an n below the file's record count.
TNetMediaRec RawRecordAt(const std::string& file, int n) {
    const std::string bytes = ReadAll(file);
    TNetMediaRec r;
    std::memcpy(&r, bytes.data() + static_cast<std::size_t>(n) * kRecordSize, kRecordSize);
    return r;
}

} // namespace

// These checks pin the properties the decoding tests below rely on. The two schemes need different
// markers, so one scheme never accepts the other's fields. The offset must be at least 1, so
// scrambled text differs from plain text. Marker bytes must lie strictly between space and DEL.
TEST(Scrambling, SchemesAreDistinctAndPrintable) {
    EXPECT_NE(std::string_view(kSchemeA.Marker, 4), std::string_view(kSchemeB.Marker, 4));
    EXPECT_NE(kSchemeA.Offset, kSchemeB.Offset);
    for (const auto* s : {&kSchemeA, &kSchemeB}) {
        EXPECT_GE(s->Offset, 1);
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(s->Marker[i] > 32 && s->Marker[i] < 127);
    }
}

TEST(Scrambling, EncodeDecodeCases) {
    const std::string markerA(kSchemeA.Marker, 4);
    const std::string markerB(kSchemeB.Marker, 4);
    std::string allBytes;
    // The bytes start at 33 and end in "end", so trimming of surrounding blanks cannot change this
    // value. It covers every byte up to 255, so a round trip shows that shifting by the offset
    // wraps correctly.
    for (int c = 33; c < 256; ++c) allBytes.push_back(static_cast<char>(c));
    // The explicit length 10 takes the literal's nine bytes plus its terminating zero. This puts a
    // zero byte, control bytes and 0xFF/0xFE in the middle of the text.
    allBytes += std::string("\x01\x02 mid \xff\xfe", 10) + "end";

    // plain is what gets encoded, and readBack is what decoding must return. The two differ only
    // where trimming or the own-marker rule applies.
    struct Case {
        const char* what;
        std::string plain;
        std::string readBack;
    } cases[] = {
        {"plain ascii", "http://example.org/live.m3u8", "http://example.org/live.m3u8"},
        {"surrounding blanks trimmed", "  rtsp://a/b \t", "rtsp://a/b"},
        {"gbk text", G("中央电视台"), G("中央电视台")},
        {"empty stored as is", "", ""},
        {"blank stored as is", "   ", "   "},
        {"begins with own marker", markerA + "xyz", ""},
        {"other scheme's marker is plain text", markerB + "xyz", markerB + "xyz"},
        {"bytes near 0 and 255 wrap", allBytes, allBytes},
    };
    // Each case is encoded and decoded with scheme A. SCOPED_TRACE names the failing case in
    // gtest's output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string stored = EncodeWith(kSchemeA, c.plain);
        EXPECT_EQ(DecodeWith(kSchemeA, stored), c.readBack);
    }
    // Non-blank text is stored scrambled behind the marker.
    const std::string stored = EncodeWith(kSchemeA, "abc");
    // The stored form is the scheme's 4-byte marker followed by scrambled bytes, so the tail must
    // differ from the plain text.
    EXPECT_EQ(stored.substr(0, 4), markerA);
    EXPECT_NE(stored.substr(4), "abc");
}

// Decoding returns an empty string whenever the text lacks the decoding scheme's own marker, and
// that includes a field written by the other scheme.
TEST(Scrambling, FieldsOfTheOtherSchemeOrWithoutMarkerReadEmpty) {
    EXPECT_EQ(DecodeWith(kSchemeB, EncodeWith(kSchemeA, "http://a/")), "");
    EXPECT_EQ(DecodeWith(kSchemeA, EncodeWith(kSchemeB, "http://a/")), "");
    EXPECT_EQ(DecodeWith(kSchemeA, "no marker here"), "");
    // Leading blanks before the marker are skipped.
    EXPECT_EQ(DecodeWith(kSchemeA, "  " + EncodeWith(kSchemeA, "x")), "x");
    // A stored value ending in bytes at or below the space character reads back exactly.
    TUserNetMedia user;
    const std::string plain = std::string("ab") + static_cast<char>(kSchemeB.Offset + 5);
    // EncodeField and DecodeField both use the object's own scheme, so this pair must round trip
    // whichever scheme the class uses.
    EXPECT_EQ(user.DecodeField(user.EncodeField(plain)), plain);
}

// The file name, the kind letter and the scheme all come from the object's actual class.
TEST(Classes, NamesLettersAndSchemesFollowTheMostDerivedClass) {
    TNetMediaClass a;
    TUserNetMedia b;
    TUserFavMedia c;
    EXPECT_EQ(a.FileName, "channel.tvc");
    EXPECT_EQ(b.FileName, "user.tvc");
    EXPECT_EQ(c.FileName, "fav.tvc");
    // The letters concatenate as strings: A for the shipped catalogue, B for user and C for
    // favourites. These letters later prefix the entries in ChannelTexts.
    EXPECT_EQ(a.GetKindLetter() + b.GetKindLetter() + c.GetKindLetter(), "ABC");
    // Calling through a base pointer still uses the favourites class's scheme B.
    TNetMediaClass* asBase = &c;
    EXPECT_EQ(asBase->EncodeField("x"), EncodeWith(kSchemeB, "x"));
    EXPECT_EQ(a.EncodeField("x"), EncodeWith(kSchemeA, "x"));
}

TEST(Records, WriteRecordLaysOutFieldsAndNumbers) {
    TempDir dir;
    TNetMediaClass cat;
    cat.Path = dir.folder();
    // A missing file counts as -1. This keeps it distinct from an existing empty file, which
    // DamagedFiles shows counts as 0.
    EXPECT_EQ(cat.RecordCount(), -1);

    TNetMediaRec r = MakeRec(G("新闻频道"), "http://a/1", G("中国内地"), G("北京"), 1);
    r.URL0 = "http://a/2";
    r.No = 77; // ignored: the position is written
    // -1 appends, so this becomes record 0.
    cat.WriteRecord(-1, r);
    // With only one record in the file, index 5 lies beyond the end and also appends, landing as
    // record 1. The file therefore holds 2 * kRecordSize bytes, with no gap.
    cat.WriteRecord(5, MakeRec("second", "http://b/1"));
    ASSERT_EQ(cat.RecordCount(), 2);
    EXPECT_EQ(ReadAll(cat.FullName()).size(), 2 * kRecordSize);

    const TNetMediaRec raw = RawRecordAt(cat.FullName(), 1);
    // The No stored on disk is the record's position, not the value the caller passed.
    EXPECT_EQ(int(raw.No), 1);
    const TNetMediaRec raw0 = RawRecordAt(cat.FullName(), 0);
    EXPECT_EQ(int(raw0.No), 0);
    EXPECT_EQ(raw0.Area.str(), G("中国内地")); // plain on disk
    EXPECT_EQ(int(raw0.Kind), 1);
    // Only some fields are scrambled: Area is stored as plain bytes, while URL carries scheme A's
    // marker and scrambled text.
    EXPECT_EQ(raw0.URL.str(), EncodeWith(kSchemeA, "http://a/1")); // scrambled on disk

    // Replace the first and the last record in place; -1 and the count append.
    cat.WriteRecord(0, MakeRec("first*", "http://x/0"));
    // An index below the count overwrites in place, so the count stays 2. An index equal to the
    // count (2) appends, raising it to 3.
    cat.WriteRecord(1, MakeRec("last*", "http://x/1"));
    EXPECT_EQ(cat.RecordCount(), 2);
    cat.WriteRecord(2, MakeRec("third", "http://x/2"));
    EXPECT_EQ(cat.RecordCount(), 3);

    std::string caption, url;
    std::vector<std::string> urls;
    // ReadRecord always yields four URLs, with the main URL last, as the next test spells out.
    cat.ReadRecord(1, caption, urls, url);
    EXPECT_EQ(caption, "last*");
    EXPECT_EQ(url, "http://x/1");
    ASSERT_EQ(urls.size(), 4u);
    EXPECT_EQ(urls[3], "http://x/1");
}

// ReadRecord overwrites all three outputs: the caption is trimmed, urls holds URL0, URL1, URL2 and
// then URL, and url holds URL.
TEST(Records, ReadRecordOrderAndWriteUrlsOrder) {
    TempDir dir;
    TNetMediaClass cat;
    cat.Path = dir.folder();
    TNetMediaRec r = MakeRec("  Name  ", "main");
    r.URL0 = "alt0";
    r.URL1 = "alt1";
    r.URL2 = "alt2";
    cat.WriteRecord(-1, r);

    std::string caption = "old", url = "old";
    std::vector<std::string> urls{"stale"};
    cat.ReadRecord(0, caption, urls, url);
    EXPECT_EQ(caption, "Name");
    EXPECT_EQ(urls, (std::vector<std::string>{"alt0", "alt1", "alt2", "main"}));
    EXPECT_EQ(url, "main");

    // Entries 0..3 are taken as URL, URL0, URL1, URL2.
    cat.WriteURLs(0, {"alt0", "alt1", "alt2", "main"});
    // Writing back the list just read rotates the addresses. Entry 0 ("alt0") becomes the main
    // URL, and the old main URL moves to URL2.
    cat.ReadRecord(0, caption, urls, url);
    EXPECT_EQ(url, "alt0");
    EXPECT_EQ(urls, (std::vector<std::string>{"alt1", "alt2", "main", "alt0"}));
    EXPECT_EQ(caption, "Name");

    // Outside the file: WriteURLs does nothing, ReadRecord yields empty outputs.
    const std::string before = ReadAll(cat.FullName());
    // Index 1 equals the count and -1 is negative, so neither is a valid position here. The file
    // bytes stay identical.
    cat.WriteURLs(1, {"x", "y", "z", "w"});
    cat.WriteURLs(-1, {"x", "y", "z", "w"});
    EXPECT_EQ(ReadAll(cat.FullName()), before);
    // Reading past the end clears the outputs to an empty caption, an empty url and four empty
    // urls.
    cat.ReadRecord(1, caption, urls, url);
    EXPECT_EQ(caption, "");
    EXPECT_EQ(url, "");
    EXPECT_EQ(urls, std::vector<std::string>(4));

    // A missing file leaves the outputs alone.
    TUserNetMedia missing;
    // When the file is missing, ReadRecord leaves the outputs untouched and WriteURLs creates
    // nothing, so the count stays -1.
    missing.Path = dir.folder();
    caption = "keep";
    missing.ReadRecord(0, caption, urls, url);
    EXPECT_EQ(caption, "keep");
    missing.WriteURLs(0, {"a"});
    EXPECT_EQ(missing.RecordCount(), -1);
}

TEST(Records, FieldLimits) {
    TempDir dir;
    TUserNetMedia cat;
    cat.Path = dir.folder();
    // The caption (252 bytes) and URL (300 bytes) exceed kMaxPlainField. The area holds 26 letters
    // for a 20-byte field. The city's blanks must survive, because fields are not trimmed on
    // write.
    TNetMediaRec r = MakeRec(std::string(252, 'n'), std::string(300, 'u'), "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "  city  ");
    cat.WriteRecord(-1, r);
    const auto all = cat.ReadAllRecords(cat.FullName());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].ChanCaption.str(), std::string(kMaxPlainField, 'n'));
    EXPECT_EQ(all[0].URL.str(), std::string(kMaxPlainField, 'u'));
    EXPECT_EQ(all[0].Area.str(), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(all[0].City.str(), "  city  ");
    // Bytes past a field's length are written as zero.
    const TNetMediaRec raw = RawRecordAt(cat.FullName(), 0);
    // The city text is 8 bytes long, so Data[8] is the first unused byte and Data[19] is the last
    // byte of its 20.
    EXPECT_EQ(raw.City.Data[8], '\0');
    EXPECT_EQ(raw.City.Data[19], '\0');

    // A field too short for its text is cut between characters, never through a double-byte one.
    std::string longName = "n";
    for (int i = 0; i < 130; ++i)
        longName += G("中");
    std::string longUrl = "u";
    for (int i = 0; i < 130; ++i)
        longUrl += G("港");
    // The area is "a" plus 10 two-byte characters, which is 21 bytes. Cutting at 20 would split
    // the last character, so 19 bytes are kept. The city is 4 + 17 = 21 bytes and is cut to 20,
    // ending in 16 'x'.
    cat.WriteRecord(
        -1, MakeRec(longName, longUrl, "a" + G("中国港澳台地区中国内"), G("台湾") + std::string(17, 'x')));
    const auto cut = cat.ReadAllRecords(cat.FullName());
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[1].Area.str(), "a" + G("中国港澳台地区中国"));
    EXPECT_EQ(cut[1].City.str(), G("台湾") + std::string(16, 'x'));
    // Each long value is 261 bytes, and the kept 251 bytes are the leading letter plus 125 whole
    // two-byte characters.
    EXPECT_EQ(cut[1].ChanCaption.str(), longName.substr(0, 251));
    EXPECT_EQ(cut[1].URL.str(), longUrl.substr(0, 251));
    const std::string mixed = "a" + G("中国");
    // "a" plus two characters is 5 bytes. A limit of 4 would split the second character, so Cut
    // returns 3 bytes.
    EXPECT_EQ(std::string(sysutils::Cut(mixed, 4)), "a" + G("中"));
}

// Damaged files: counts, reads and appends behave and nothing crashes.
TEST(Records, DamagedFiles) {
    TempDir dir;
    TNetMediaClass good;
    good.Path = dir.folder();
    good.WriteRecord(-1, MakeRec("one", "http://1/"));
    good.WriteRecord(-1, MakeRec("two", "http://2/"));
    const std::string twoRecords = ReadAll(good.FullName());

    // These offsets overwrite length bytes: record 0's URL, record 0's Area, and record 1's
    // caption.
    std::string oversized = twoRecords;
    oversized[4] = static_cast<char>(200);                 // URL: longer than its bytes but within the field
    oversized[516] = static_cast<char>(250);               // Area: length byte above the field size
    oversized[260 + kRecordSize] = static_cast<char>(255); // second caption fully used

    struct Case {
        const char* what;
        std::string bytes;
        int count;
    } cases[] = {
        {"one record", twoRecords.substr(0, kRecordSize), 1},
        {"stray bytes after two records", twoRecords + std::string(100, 'x'), 2},
        {"truncated second record", twoRecords.substr(0, kRecordSize + 700), 1},
        {"shorter than a record", twoRecords.substr(0, 10), 0},
        {"empty file", "", 0},
        {"oversized length bytes", oversized, 2},
        {"all 0xFF", std::string(kRecordSize, '\xff'), 1},
    };
    // The count is the file size divided by kRecordSize, rounded down. So kRecordSize + 700 bytes
    // counts as 1 record, and 100 stray bytes add nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(good.FullName(), c.bytes);
        EXPECT_EQ(good.RecordCount(), c.count);
        std::string caption, url;
        std::vector<std::string> urls;
        for (int n = 0; n < c.count; ++n) good.ReadRecord(n, caption, urls, url);
        const auto all = good.ReadAllRecords(good.FullName());
        ASSERT_EQ(static_cast<int>(all.size()), c.count);
        // Length bytes larger than the field are clamped, so even a length of 250 yields at most
        // 20 area bytes.
        for (const auto& r : all) EXPECT_LE(r.Area.str().size(), 20u);
        TMemRows rows;
        good.LoadItemsFrom(rows, good.FullName());
        EXPECT_EQ(rows.Count(), c.count);
        TMemTree tree;
        // Every read path is run over each damaged file, and the checks require that none of them
        // fail.
        for (int k = 0; k < kCategoryCount; ++k) good.FillTree(tree, k, false);

        // An append lands right after the last whole record and reads back at its number.
        good.WriteRecord(-1, MakeRec("appended", "http://new/"));
        // The append lands at index c.count, directly after the last whole record. Any stray or
        // truncated bytes do not shift its position.
        EXPECT_EQ(good.RecordCount(), c.count + 1);
        good.ReadRecord(c.count, caption, urls, url);
        EXPECT_EQ(caption, "appended");
        EXPECT_EQ(url, "http://new/");
    }
    // The all-0xFF record: negative number, hence disabled; its fields carry no marker.
    WriteAll(good.FullName(), std::string(kRecordSize, '\xff'));
    // LoadItems skips records whose No is negative. LoadItemsFrom keeps them, and shows the No as
    // the row caption.
    TMemRows rows;
    good.LoadItems(rows);
    EXPECT_EQ(rows.Count(), 0);
    good.LoadItemsFrom(rows, good.FullName());
    ASSERT_EQ(rows.Count(), 1);
    EXPECT_EQ(rows.Rows[0].Caption, "-1");
    // The caption decodes empty because it has no marker. The plain Area shows its length byte 255
    // clamped to 20 bytes.
    EXPECT_EQ(rows.Rows[0].SubItem(0), "");
    EXPECT_EQ(rows.Rows[0].SubItem(2), std::string(20, '\xff'));
}

TEST(Records, FileErrorsRaiseNamingTheFile) {
    TempDir dir;
    TNetMediaClass cat;
    cat.Path = dir.folder();
    // A directory placed at the catalogue path makes both reading and writing fail.
    std::filesystem::create_directory(dir.path() / "channel.tvc"); // a folder where the file should be
    try {
        cat.RecordCount();
        FAIL() << "no exception";
    } catch (const EInOutError& e) {
        // The exception carries the full path, and its message names the file.
        EXPECT_EQ(e.FileName(), cat.FullName());
        EXPECT_NE(std::string(e.what()).find("channel.tvc"), std::string::npos);
    }
    EXPECT_THROW(cat.WriteRecord(-1, MakeRec("a", "b")), EInOutError);
    TMemRows rows;
    rows.Add({"0", {"n", "u"}});
    EXPECT_THROW(cat.SaveItems(rows), EInOutError);
    EXPECT_THROW(cat.LoadItemsFrom(rows, dir.folder()), EInOutError);

    // A path below a missing folder counts as a missing file for readers.
    TUserNetMedia nowhere;
    // Readers treat a path under a missing folder as a missing file (-1). WriteRecord raises
    // instead, so it does not create the folder.
    nowhere.Path = dir.folder() + "missing/";
    EXPECT_EQ(nowhere.RecordCount(), -1);
    EXPECT_THROW(nowhere.WriteRecord(-1, MakeRec("a", "b")), EInOutError);
}

// A save that cannot finish (here: the file size limit stands in for a full disk) leaves the
// old file exactly as it was and no temporary file behind.
TEST(Records, InterruptedSaveKeepsTheOldFile) {
    // Three records are saved first; the limit below then admits the old file but not a ten-record
    // save.
    TempDir dir;
    TUserNetMedia cat;
    cat.Path = dir.folder();
    TMemRows rows;
    for (int i = 0; i < 3; ++i) rows.Add({std::to_string(i), {"name" + std::to_string(i), "http://h/" + std::to_string(i)}});
    cat.SaveItems(rows);
    const std::string before = ReadAll(cat.FullName());
    ASSERT_EQ(before.size(), 3 * kRecordSize);

    for (int i = 3; i < 10; ++i) rows.Add({std::to_string(i), {"more", "http://more/"}});
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // SIGXFSZ is ignored so that exceeding RLIMIT_FSIZE makes the write fail with an error instead
    // of ending the process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // The limit is four records: the existing three fit, but ten do not.
    small.rlim_cur = 4 * kRecordSize;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        cat.SaveItems(rows);
    } catch (const EInOutError& e) {
        threw = true;
        EXPECT_NE(std::string(e.what()).find("user.tvc"), std::string::npos);
    }
    // Appending past the limit fails too, and cuts back to the former size.
    EXPECT_THROW(
        {
            TMemRows fav;
            for (int i = 0; i < 10; ++i) fav.Add({"", {"", "song" + std::to_string(i), "", "", "http://s/"}, true});
            cat.AddToFav(fav, "word");
            cat.AddToFav(fav, "word");
        },
        EInOutError);
    // The limit and handler are restored before any further check, so gtest's own output and later
    // tests are unaffected.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(threw);
    EXPECT_EQ(ReadAll(cat.FullName()), before);
    // The favourites file may not keep a partial record after the failed append.
    EXPECT_EQ(ReadAll(cat.Path + "fav.tvc").size() % kRecordSize, 0u);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}
