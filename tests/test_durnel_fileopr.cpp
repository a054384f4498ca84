// The disk search tool's file commands (delete, move, copy) and the folder picker.
#include "test_durnel_support.h"

#include <QAction>
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidget>

namespace {

using namespace durneltest;
using testutil::ReadAll;
using testutil::WriteAll;

const QMessageBox::StandardButton kOk = QMessageBox::Ok;

class DurnelFileOpr : public TDurnelFixture {
protected:
    void SetUp() override {
        Disk = Drives.Mount("sdq1", "disk");
        Target = (Dir.path() / "target").string();
        fs::create_directories(Target);
        WriteAll(Disk + "/song.mp3", "song bytes");
        WriteAll(Disk + "/other.wma", "other");
        CreateWindow();
        SearchAt(Disk);
        ASSERT_EQ(Fam->Rows()->rowCount(), 2);
    }
    // Selects the row of the named file; returns its full name.
    std::string Select(const std::string& name) {
        for (int r = 0; r < Fam->Rows()->rowCount(); ++r) {
            const TDiskResult& res = Fam->Results()[static_cast<std::size_t>(Fam->Rows()->ResultOf(r))];
            if (res.Name == name) {
                Fam->lvDisk->setCurrentIndex(Fam->Rows()->index(r, 0));
                return res.Folder + res.Name;
            }
        }
        ADD_FAILURE() << "no row for " << name;
        return {};
    }
    std::vector<std::string> RowNames() const {
        std::vector<std::string> names;
        for (int r = 0; r < Fam->Rows()->rowCount(); ++r)
            names.push_back(Fam->Rows()->index(r, 0).data().toString().toStdString());
        std::sort(names.begin(), names.end());
        return names;
    }
    void ExpectAllAnswered() {
        EXPECT_EQ(Answerer.Unexpected(), 0);
        EXPECT_EQ(Answerer.Pending(), 0u);
    }

    std::string Disk, Target;
    TModalAnswerer Answerer;
};

TEST_F(DurnelFileOpr, DeleteAsksAndRemovesTheRowOnlyOnOk) {
    const std::string song = Select("song.mp3");

    Answerer.Expect(TModalAnswerer::Press(QMessageBox::Cancel));
    Fam->N1->trigger();
    EXPECT_TRUE(fs::exists(song));
    EXPECT_EQ(RowNames().size(), 2u);

    Answerer.Expect(TModalAnswerer::Press(kOk));
    Fam->N1->trigger();
    EXPECT_FALSE(fs::exists(song));
    EXPECT_EQ(RowNames(), std::vector<std::string>{"other.wma"});
    ASSERT_EQ(Answerer.Seen().size(), 2u);
    EXPECT_EQ(Answerer.Seen()[1], "删除文件|你确认要删除以下文件:\n" + song);
    ExpectAllAnswered();

    // The file stays among the results: clicking "所有影音" brings its row back.
    Fam->tvDirectory->setCurrentItem(Fam->tvDirectory->topLevelItem(0));
    Fam->tvDirectoryClick();
    EXPECT_EQ(RowNames().size(), 2u);
}

TEST_F(DurnelFileOpr, AVanishedFileIsLeftAloneByEveryCommand) {
    const std::string song = Select("song.mp3");
    fs::remove(song);

    Fam->N1->trigger(); // no question: the file is not there
    // Moving and copying ask for the folder first, then find nothing to do.
    Answerer.Expect(TModalAnswerer::Pick(Target));
    Fam->N2->trigger();
    Answerer.Expect(TModalAnswerer::Pick(Target));
    Fam->N3->trigger();

    EXPECT_EQ(RowNames().size(), 2u);
    EXPECT_TRUE(fs::is_empty(Target));
    EXPECT_EQ(Answerer.Seen(), (std::vector<std::string>{"picker|请指定要移动到目标文件夹",
                                                         "picker|请指定要复制到目标文件夹"}));
    ExpectAllAnswered();
}

TEST_F(DurnelFileOpr, MoveToAFolder) {
    const std::string song = Select("song.mp3");

    // Cancelling the picker leaves the file where it is.
    Answerer.Expect(TModalAnswerer::CancelPicker());
    Fam->N2->trigger();
    EXPECT_TRUE(fs::exists(song));

    // A file of that name in the target folder: nothing moves, nothing is said.
    WriteAll(Target + "/song.mp3", "already here");
    Answerer.Expect(TModalAnswerer::Pick(Target));
    Fam->N2->trigger();
    EXPECT_EQ(ReadAll(song), "song bytes");
    EXPECT_EQ(ReadAll(Target + "/song.mp3"), "already here");
    EXPECT_EQ(RowNames().size(), 2u);

    fs::remove(Target + "/song.mp3");
    Answerer.Expect(TModalAnswerer::Pick(Target));
    Answerer.Expect(TModalAnswerer::Press(kOk));
    Fam->N2->trigger();
    EXPECT_FALSE(fs::exists(song));
    EXPECT_EQ(ReadAll(Target + "/song.mp3"), "song bytes");
    EXPECT_EQ(RowNames(), std::vector<std::string>{"other.wma"});
    EXPECT_EQ(Answerer.Seen().back(), kApplicationTitle.toStdString() + "|文件已经成功移送");
    ExpectAllAnswered();
}

TEST_F(DurnelFileOpr, CopyToAFolder) {
    const std::string song = Select("song.mp3");

    Answerer.Expect(TModalAnswerer::CancelPicker());
    Fam->N3->trigger();
    EXPECT_TRUE(fs::is_empty(Target));

    Answerer.Expect(TModalAnswerer::Pick(Target));
    Answerer.Expect(TModalAnswerer::Press(kOk));
    Fam->N3->trigger();
    EXPECT_EQ(ReadAll(song), "song bytes");
    EXPECT_EQ(ReadAll(Target + "/song.mp3"), "song bytes");
    EXPECT_EQ(RowNames().size(), 2u); // copying keeps the row
    EXPECT_EQ(Answerer.Seen().back(), kApplicationTitle.toStdString() + "|文件已经成功复制");

    // Copying again meets the copy: it stays as it is and nothing is said.
    WriteAll(Target + "/song.mp3", "changed copy");
    const std::size_t seen = Answerer.Seen().size();
    Answerer.Expect(TModalAnswerer::Pick(Target));
    Fam->N3->trigger();
    EXPECT_EQ(ReadAll(Target + "/song.mp3"), "changed copy");
    EXPECT_EQ(Answerer.Seen().size(), seen + 1); // the picker only

    // Into the file's own folder: the file itself is in the way.
    Answerer.Expect(TModalAnswerer::Pick(Disk));
    Fam->N3->trigger();
    EXPECT_EQ(ReadAll(song), "song bytes");
    ExpectAllAnswered();
}

TEST_F(DurnelFileOpr, NoSelectedRowNoCommand) {
    Fam->lvDisk->clearSelection();
    for (QAction* a : {Fam->N1, Fam->N2, Fam->N3})
        a->trigger();
    EXPECT_TRUE(Answerer.Seen().empty());
    EXPECT_EQ(RowNames().size(), 2u);
}

// --- the folder picker ---------------------------------------------------------------------

TEST(DurnelFolderPicker, ResultEndsInOneSeparator) {
    const std::pair<const char*, const char*> cases[] = {
        {"/music", "/music/"}, {"  /music/  ", "/music/"}, {"/", "/"}, {"", ""}, {"   ", ""}};
    for (const auto& [raw, result] : cases)
        EXPECT_EQ(openpath::FolderWithSeparator(QString::fromUtf8(raw)).toStdString(), result) << raw;

    testutil::TempDir dir;
    const std::string music = (dir.path() / "My Music").string();
    fs::create_directories(music);
    TModalAnswerer answerer;
    answerer.Expect(TModalAnswerer::Pick(music));
    EXPECT_EQ(openpath::SelectFolder(QStringLiteral("请选择")).toStdString(), music + "/");
    answerer.Expect(TModalAnswerer::Pick("/"));
    EXPECT_EQ(openpath::SelectFolder(QStringLiteral("请选择")).toStdString(), "/");
    answerer.Expect(TModalAnswerer::CancelPicker());
    EXPECT_EQ(openpath::SelectFolder(QStringLiteral("请选择")), QString());
    // "确定" with no folder selected chooses nothing.
    answerer.Expect([](QWidget* w) {
        auto* picker = qobject_cast<TfrmOpenDirectory*>(w);
        ASSERT_NE(picker, nullptr);
        picker->ShellTreeView1->setCurrentIndex({});
        picker->FlatButton1->click();
    });
    EXPECT_EQ(openpath::SelectFolder(QStringLiteral("请选择")), QString());
    // Closing the window is a cancel too, even after an earlier choice.
    answerer.Expect([](QWidget* w) { w->close(); });
    EXPECT_EQ(openpath::SelectFolder(QStringLiteral("请选择")), QString());

    EXPECT_EQ(answerer.Seen(), std::vector<std::string>(5, "picker|请选择"));
    EXPECT_EQ(answerer.Unexpected(), 0);
}

TEST(DurnelFolderPicker, CaptionsFollowTheSystemLanguage) {
    struct Case {
        const char* locale;
        const char* title;
        const char* ok;
        const char* cancel;
    };
    const Case cases[] = {
        {"zh_CN", "打开文件夹", "确定", "取消"},        {"zh_SG", "打开文件夹", "确定", "取消"},
        {"zh_TW", "Find a folder!", "Sure!", "Cancel"}, {"en_US", "Find a folder!", "Sure!", "Cancel"},
        {"C", "Find a folder!", "Sure!", "Cancel"},
    };
    for (const Case& c : cases) {
        TfrmOpenDirectory picker(nullptr, QLocale(QString::fromLatin1(c.locale)));
        EXPECT_EQ(picker.windowTitle().toStdString(), c.title) << c.locale;
        EXPECT_EQ(picker.FlatButton1->text().toStdString(), c.ok) << c.locale;
        EXPECT_EQ(picker.FlatButton2->text().toStdString(), c.cancel) << c.locale;
        EXPECT_EQ(picker.ShellTreeView1->objectName(), QStringLiteral("ShellTreeView1"));
    }
}

} // namespace
