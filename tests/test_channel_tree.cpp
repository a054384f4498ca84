// Whole-file catalogue operations: the channel tree, list rows, merging and favourites.
#include "catalogue/channel.h"
#include "platform/codec.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using testutil::ReadAll;
using testutil::TempDir;

namespace {

// Converts UTF-8 literals into the GBK bytes the records store.
std::string G(const char* utf8) { return codec::Utf8ToGbk(utf8); }

// Sets caption, main URL, area, city and kind; the other fields keep their default state.
TNetMediaRec MakeRec(const std::string& name, const std::string& url, const std::string& area,
                     const std::string& city, int kind) {
    TNetMediaRec r;
    r.ChanCaption = name;
    r.URL = url;
    r.Area = area;
    r.City = city;
    r.Kind = kind;
    return r;
}

// The tree as indented lines, for readable expectations.
std::string Dump(const TMemTree& tree) {
    std::string out;
    // Depths are filled in index order. This requires every node's parent to have a lower index
    // than the node, so the parent's depth is already known.
    std::vector<int> depth(static_cast<std::size_t>(tree.Count()));
    for (int i = 0; i < tree.Count(); ++i)
        depth[static_cast<std::size_t>(i)] = tree.Parent(i) < 0 ? 0 : depth[static_cast<std::size_t>(tree.Parent(i))] + 1;
    // Depth-first order from the parent links.
    std::function<void(int)> walk = [&](int parent) {
        // Each node is indented two spaces per depth level. Its text is converted back to UTF-8,
        // so expectations can be written as readable literals.
        for (int child : tree.ChildrenOf(parent)) {
            out += std::string(static_cast<std::size_t>(depth[static_cast<std::size_t>(child)]) * 2, ' ') +
                   codec::GbkToUtf8(tree.Text(child)) + "\n";
            walk(child);
        }
    };
    // Parent -1 means top-level nodes, so the walk starts from every root.
    walk(-1);
    return out;
}

// Counts BeginUpdate and EndUpdate calls so a test can check that each FillTree brackets its
// changes exactly once.
class TreeCounter : public TMemTree {
public:
    void BeginUpdate() override { ++Begins; }
    void EndUpdate() override { ++Ends; }
    int Begins = 0, Ends = 0;
};

} // namespace

TEST(FillTree, GroupsByAreaAndCityPerCall) {
    TempDir dir;
    TNetMediaClass shipped;
    shipped.Path = dir.folder();
    shipped.WriteRecord(-1, MakeRec(G("一台"), "u1", G("北美"), "NY", 0));
    // Kind 1 differs from the requested category 0, so this record must not appear.
    shipped.WriteRecord(-1, MakeRec("Radio", "u2", "Europe", "Paris", 1)); // other category
    // The area and city differ from record 0 only by trailing blanks and letter case, so record 2
    // must join record 0's group.
    shipped.WriteRecord(-1, MakeRec(G("二台"), "u3", G("北美") + " ", "ny ", 0));
    shipped.WriteRecord(-1, MakeRec("Three", "u4", "Europe", "Paris", 0));
    shipped.WriteRecord(-1, MakeRec("Four", "u5", "EUROPE", "paris", 0));
    TNetMediaRec disabled = MakeRec("Off", "u6", "Europe", "Paris", 0);
    shipped.WriteRecord(-1, disabled);
    {   // disable record 5 by hand
        // This writes -1 into the first four bytes of record 5, which hold its No. A negative No
        // marks a record as disabled.
        std::string bytes = ReadAll(shipped.FullName());
        const std::int32_t minus = -1;
        std::memcpy(bytes.data() + 5 * kRecordSize, &minus, 4);
        testutil::WriteAll(shipped.FullName(), bytes);
    }

    TUserNetMedia user;
    user.Path = dir.folder();
    user.WriteRecord(-1, MakeRec("Mine", "u7", "Europe", "Paris", 0));

    TreeCounter tree;
    tree.AddChild(TTreeNodes::kNoNode, "stale");
    // Clearing replaces the "stale" node. In the dump, all area groups then sit under a single top
    // node with the favourites caption.
    shipped.FillTree(tree, 0, true);
    // Each entry is the class letter, the record number, ")" and the caption. Records 1 (other
    // kind) and 5 (disabled) are left out, so the numbers have gaps.
    EXPECT_EQ(shipped.ChannelTexts,
              (std::vector<std::string>{"A0)" + G("一台"), "A2)" + G("二台"), "A3)Three", "A4)Four"}));
    user.FillTree(tree, 0, false);
    EXPECT_EQ(user.ChannelTexts, std::vector<std::string>{"B0)Mine"});
    // Two FillTree calls produce two Begin/End pairs.
    EXPECT_EQ(tree.Begins, 2);
    EXPECT_EQ(tree.Ends, 2);
    // Each group shows the text of the first record that formed it, such as "NY" and "Europe".
    // Groups merge only within one call.
    EXPECT_EQ(Dump(tree), "我的收藏夹\n"
                          "  北美\n"
                          "    NY\n"
                          "      A0)一台\n"
                          "      A2)二台\n"
                          "  Europe\n"
                          "    Paris\n"
                          "      A3)Three\n"
                          "      A4)Four\n"
                          "  Europe\n" // a later call makes its own groups
                          "    Paris\n"
                          "      B0)Mine\n");
}

TEST(FillTree, MissingFileAndEmptyTree) {
    TempDir dir;
    TNetMediaClass shipped;
    shipped.Path = dir.folder();
    TMemTree tree;
    // The file is missing, so FillTree returns before clearing: the tree and ChannelTexts keep
    // their old content.
    tree.AddChild(TTreeNodes::kNoNode, "keep");
    shipped.ChannelTexts = {"keep"};
    shipped.FillTree(tree, 0, true);
    EXPECT_EQ(tree.Items().size(), 1u);
    EXPECT_EQ(shipped.ChannelTexts, std::vector<std::string>{"keep"});

    // Without clearing, on an empty tree, area nodes stand at the top level.
    TUserFavMedia fav;
    fav.Path = dir.folder();
    fav.WriteRecord(-1, MakeRec("s1", "u", "A1", "c", 3));
    fav.WriteRecord(-1, MakeRec("s2", "u", "A2", "c", 3));
    TMemTree empty;
    // With no clearing and no existing top node, each area becomes a top-level node, with its city
    // beneath and entries numbered C0, C1.
    fav.FillTree(empty, 3, false);
    EXPECT_EQ(Dump(empty), "A1\n  c\n    C0)s1\nA2\n  c\n    C1)s2\n");
}

TEST(FillTree, ChannelsWithoutAGroupGoUnderUngrouped) {
    TempDir dir;
    TUserNetMedia user;
    user.Path = dir.folder();
    // An empty or blank city files the channel under a city group named 未分类. An empty area does
    // the same for the area.
    user.WriteRecord(-1, MakeRec("a", "u", G("体育"), "", 0));   // an imported playlist's entry
    user.WriteRecord(-1, MakeRec("b", "u", G("体育"), "  ", 0)); // blanks only
    user.WriteRecord(-1, MakeRec("c", "u", "", "", 0));
    user.WriteRecord(-1, MakeRec("d", "u", G("体育"), "NY", 0));
    TMemTree tree;
    user.FillTree(tree, 0, false);
    // Record 3 joins the existing 体育 area as a new city. The 未分类 area follows because it was
    // created earlier, by record 2.
    EXPECT_EQ(Dump(tree), "体育\n"
                          "  未分类\n"
                          "    B0)a\n"
                          "    B1)b\n"
                          "  NY\n"
                          "    B3)d\n"
                          "未分类\n"
                          "  未分类\n"
                          "    B2)c\n");
}

TEST(FillTree, GbkTrailBytesAreNotCaseFolded) {
    // Two different characters whose second bytes differ only as Latin letters would (A/a).
    const std::string upper = "\xB0\x41", lower = "\xB0\x61";
    TempDir dir;
    TNetMediaClass shipped;
    shipped.Path = dir.folder();
    shipped.WriteRecord(-1, MakeRec("x", "u", upper, "c", 0));
    shipped.WriteRecord(-1, MakeRec("y", "u", lower, "c", 0));
    TMemTree tree;
    shipped.FillTree(tree, 0, true);
    // Node 0 is the top node created by clearing, and two distinct areas must appear under it.
    EXPECT_EQ(tree.ChildrenOf(0).size(), 2u);
}

TEST(Rows, SaveRenumbersAndLoadRoundTrips) {
    TempDir dir;
    TUserNetMedia user;
    user.Path = dir.folder();
    TMemRows rows;
    // Sub-texts run in this order: caption, URL, area, city, kind, URL0, URL1, URL2. Row captions
    // are ignored, and records are renumbered 0 to 2.
    rows.Add({"5", {G("甲台"), "http://a/", G("欧洲"), G("伦敦"), " 2 ", "http://a0/", "", "http://a2/"}});
    rows.Add({"9", {"B", "http://b/", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "", "x7", "", "", ""}});
    rows.Add({"2", {"C", "mms://c/"}}); // fewer sub-texts: the rest are empty
    user.SaveItems(rows);
    EXPECT_EQ(user.RecordCount(), 3);

    TMemRows back;
    user.LoadItems(back);
    ASSERT_EQ(back.Count(), 3);
    EXPECT_EQ(back.Rows[0].Caption, "0");
    EXPECT_EQ(back.Rows[1].Caption, "1");
    EXPECT_EQ(back.Rows[2].Caption, "2");
    EXPECT_EQ(back.Rows[0].SubItems,
              (std::vector<std::string>{G("甲台"), "http://a/", G("欧洲"), G("伦敦"), "2", "http://a0/", "", "http://a2/"}));
    EXPECT_EQ(back.Rows[1].SubItem(2), "ABCDEFGHIJKLMNOPQRST");
    // The kind text " 2 " parses to 2 after trimming, but "x7" is not a number and becomes 0.
    EXPECT_EQ(back.Rows[1].SubItem(4), "0"); // not a number
    EXPECT_EQ(back.Rows[2].SubItems, (std::vector<std::string>{"C", "mms://c/", "", "", "0", "", "", ""}));

    // Export and import through a backup file; an empty row list deletes.
    const std::string backup = dir.file("channel.tv");
    // SaveItemsTo and LoadItemsFrom work on any path. Saving an empty list deletes the target
    // file, and SaveItems does the same for the catalogue's own file.
    user.SaveItemsTo(back, backup);
    TMemRows imported;
    user.LoadItemsFrom(imported, backup);
    EXPECT_EQ(imported.Rows.size(), 3u);
    user.SaveItemsTo(TMemRows{}, backup);
    EXPECT_FALSE(std::filesystem::exists(backup));
    user.SaveItems(TMemRows{});
    EXPECT_EQ(user.RecordCount(), -1);
    TMemRows none;
    user.LoadItems(none);
    EXPECT_EQ(none.Count(), 0);
    user.SaveItems(TMemRows{}); // deleting a missing file is no error
}

TEST(Rows, DisabledRecordsOnlyThroughLoadItemsFrom) {
    TempDir dir;
    TUserNetMedia user;
    user.Path = dir.folder();
    TNetMediaRec r = MakeRec("off", "u", "a", "c", 0);
    std::vector<TNetMediaRec> recs{r, r};
    recs[0].No = -1;
    recs[1].No = 1;
    recs[1].ChanCaption = "on";
    // WriteAllRecords stores each No as given, which lets the test place a disabled record with No
    // -1 in the file.
    user.WriteAllRecords(recs, user.FullName());
    TMemRows rows;
    user.LoadItems(rows);
    ASSERT_EQ(rows.Count(), 1);
    EXPECT_EQ(rows.Rows[0].SubItem(0), "on");
    TMemRows all;
    user.LoadItemsFrom(all, user.FullName());
    ASSERT_EQ(all.Count(), 2);
    EXPECT_EQ(all.Rows[0].Caption, "-1");
}

TEST(FindSame, MergesAddressesAndTakesOver) {
    TempDir dir;
    TUserNetMedia user;
    user.Path = dir.folder();
    // Stored records are 0 "Zero", 1 "Alpha" with URL and URL1, and 2 "Beta FM".
    TNetMediaRec a = MakeRec("Alpha", "http://a/main", "AreaA", "CityA", 2);
    a.URL1 = "http://a/shared";
    user.WriteRecord(-1, MakeRec("Zero", "http://z/", "z", "z", 0));
    user.WriteRecord(-1, a);
    user.WriteRecord(-1, MakeRec("Beta FM", "http://b/1", "AreaB", "CityB", 1));

    // By address: the stored URL1 equals the new URL2 (case-insensitive).
    TNetMediaRec rec = MakeRec("new", "http://new/1", "", "", 0);
    // rec.URL2 matches record 1's URL1 once case is ignored. With take-over true, the caption,
    // area and kind are copied from record 1.
    rec.URL2 = "HTTP://A/SHARED";
    EXPECT_EQ(user.FindSame(rec, true), 1);
    EXPECT_EQ(rec.URL.str(), "http://new/1");
    // rec's own main URL stays first, and record 1's addresses fill URL0 and URL1 after it.
    EXPECT_EQ(rec.URL0.str(), "http://a/main");
    EXPECT_EQ(rec.URL1.str(), "http://a/shared");
    EXPECT_EQ(rec.URL2.str(), "HTTP://A/SHARED"); // slot beyond the list keeps its text
    EXPECT_EQ(rec.ChanCaption.str(), "Alpha");
    EXPECT_EQ(rec.Area.str(), "AreaA");
    EXPECT_EQ(int(rec.Kind), 2);

    // By name only (other case): the new addresses go in front, last inserted first.
    TNetMediaRec byName = MakeRec(" beta fm ", "http://b/x", "", "", 0);
    // The name matches after trimming and ignoring case. The new addresses b/x and b/y go in front
    // in reverse order, giving b/y, b/x, then the stored b/1.
    byName.URL0 = "http://b/y";
    EXPECT_EQ(user.FindSame(byName, false), 2);
    EXPECT_EQ(byName.URL.str(), "http://b/y");
    EXPECT_EQ(byName.URL0.str(), "http://b/x");
    EXPECT_EQ(byName.URL1.str(), "http://b/1");
    // With take-over false, the caption and kind stay as the caller set them.
    EXPECT_EQ(byName.ChanCaption.str(), " beta fm "); // no take-over
    EXPECT_EQ(int(byName.Kind), 0);

    // No match: unchanged; an unnamed record does not match unnamed stored ones by name.
    TNetMediaRec other = MakeRec("", "http://nowhere/", "", "", 0);
    // The stored record with no name must not match the other unnamed record by name. The memcmp
    // check shows the record stays byte-for-byte unchanged.
    user.WriteRecord(-1, MakeRec("", "http://other/", "", "", 0));
    const TNetMediaRec copy = other;
    EXPECT_EQ(user.FindSame(other, true), -1);
    EXPECT_EQ(std::memcmp(&copy, &other, sizeof other), 0);

    TUserFavMedia missing;
    missing.Path = dir.folder();
    // When the file is missing, FindSame returns -1.
    EXPECT_EQ(missing.FindSame(other, true), -1);
}

TEST(Favourites, AddToFavAppendsCheckedRowsOnce) {
    TempDir dir;
    TNetMediaClass any; // whatever the class, fav.tvc is written in its own scheme
    any.Path = dir.folder();
    TMemRows none;
    none.Add({"x", {"", "unchecked", "", "", "http://u/"}, false});
    // AddToFav writes fav.tvc in Path whatever the calling class. With no checked rows it still
    // creates the file, but leaves it empty.
    any.AddToFav(none, "w");
    EXPECT_TRUE(std::filesystem::exists(dir.file("fav.tvc")));
    EXPECT_EQ(ReadAll(dir.file("fav.tvc")).size(), 0u);

    TMemRows rows;
    rows.Add({"", {"", "Song", "", "", "http://s/1.mp3"}, true});
    // Sub-text 1 is the name and sub-text 4 is the URL. Within one call, a name equal to an
    // earlier one after trimming is skipped, and unchecked rows are skipped.
    rows.Add({"", {"", " Song ", "", "", "http://s/2.mp3"}, true}); // same name: skipped
    rows.Add({"", {"", "Other", "", "", "http://s/3.mp3"}, true});
    rows.Add({"", {"", "Skipped", "", "", "http://s/4.mp3"}, false});
    const std::string word = G("一个很长很长很长很长的搜索词");
    any.AddToFav(rows, word);
    // The second call appends the same two records again, giving four records numbered 0 to 3.
    any.AddToFav(rows, word); // names already in the file are not checked

    TUserFavMedia fav;
    fav.Path = dir.folder();
    const auto all = fav.ReadAllRecords(fav.FullName());
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(int(all[0].No), 0);
    EXPECT_EQ(int(all[3].No), 3);
    EXPECT_EQ(all[0].ChanCaption.str(), "Song");
    EXPECT_EQ(all[0].URL.str(), "http://s/1.mp3");
    EXPECT_EQ(all[1].ChanCaption.str(), "Other");
    // The area is fixed. The city is the search word cut to 20 bytes, which is 10 whole characters
    // of this 28-byte word. The kind is 3.
    EXPECT_EQ(all[0].Area.str(), G("搜歌"));
    EXPECT_EQ(all[0].City.str(), word.substr(0, 20));
    EXPECT_EQ(int(all[0].Kind), 3);

    TMemTree tree;
    fav.FillTree(tree, 3, true);
    EXPECT_EQ(fav.ChannelTexts.front(), "C0)Song");

    // DeleteFavFile returns true when it removed the file and false once the file is gone.
    EXPECT_TRUE(fav.DeleteFavFile());
    EXPECT_FALSE(fav.DeleteFavFile());
}
