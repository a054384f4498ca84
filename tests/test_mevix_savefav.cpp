// The save-to-favourites dialog: defaults, an address already stored, the update question,
// group names and their files.
#include "mediasearch/save2fav.h"
#include "platform/codec.h"
#include "testutil.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>

using testutil::ReadAll;
using testutil::TempDir;
using testutil::WriteAll;

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }
// User records and the .dat group files hold GBK bytes, so expected file contents and stored
// fields are built with G.
std::string G(const char* utf8) { return codec::Utf8ToGbk(utf8); }

// Presses the given button of the next message box and keeps its text.
class TBoxAnswer : public QObject {
public:
    // A modal QMessageBox blocks the test inside its own event loop, so this timer polls every 5
    // ms from within that loop. It answers each box that appears while the object lives, which is
    // why the last test counts two.
    explicit TBoxAnswer(QMessageBox::StandardButton button) : FButton(button) {
        connect(&FTimer, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                Seen.push_back(box->windowTitle() + "|" + box->text());
                // Recording the box before clicking lets a test check both how many boxes appeared
                // and what each said.
                box->button(FButton)->click();
            }
        });
        FTimer.start(5);
    }
    std::vector<QString> Seen;

private:
    QMessageBox::StandardButton FButton;
    QTimer FTimer;
};

std::vector<QString> Entries(const QComboBox* list) {
    std::vector<QString> out;
    for (int i = 0; i < list->count(); ++i)
        out.push_back(list->itemText(i));
    return out;
}

class SaveToFav : public ::testing::Test {
protected:
    // The Kind, Area and City set here differ from what Prepare would choose, so the tests can
    // tell the stored channel's fields from the defaults.
    void StoreChannel(const std::string& name, const std::string& url, const std::string& url1) {
        TNetMediaRec rec;
        rec.ChanCaption = name;
        rec.URL = url;
        rec.URL1 = url1;
        rec.Kind = 2;
        rec.Area = G("亚洲");
        rec.City = G("香港");
        UserFile().WriteRecord(-1, rec);
    }
    // Path is set on every call, so each use reads and writes user.tvc in this test's folder.
    TUserNetMedia& UserFile() {
        FUser.Path = Dir.folder();
        return FUser;
    }
    std::unique_ptr<TfrmSaveToFav> Open() {
        auto dlg = std::make_unique<TfrmSaveToFav>(Files);
        dlg->show();
        return dlg;
    }

    TempDir Dir;
    progfiles::TProgramFiles Files{Dir.folder(), {}, progfiles::TProgramFiles::TWritable::Yes};
    TUserNetMedia FUser;
};

TEST_F(SaveToFav, DefaultsAndGroupLists) {
    // The whitespace-only line and the empty lines must not become list entries.
    WriteAll(Dir.file("City.dat"), G("北京\r\n  \r\n上海\r\n\r\n"));
    auto dlg = Open();
    EXPECT_EQ(dlg->windowTitle(), U("加入收藏夹"));
    EXPECT_EQ(dlg->cbxKind->count(), 7);
    EXPECT_EQ(dlg->cbxArea->count(), 7); // the built-in entries without Area.dat
    EXPECT_EQ(Entries(dlg->cbxCity), (std::vector<QString>{U("北京"), U("上海")})); // blank lines are no entries
    EXPECT_EQ(dlg->Panel1->text(), U("视听收藏"));

    // Kind 3 selects its group defaults for the area and city boxes; the name and address are
    // shown as given.
    dlg->Prepare(G("月亮"), "http://a.example/x.mp3", 3);
    EXPECT_EQ(dlg->cbxKind->currentIndex(), 3);
    EXPECT_EQ(dlg->cbxArea->currentText(), U("流行"));
    EXPECT_EQ(dlg->cbxCity->currentText(), U("搜歌"));
    EXPECT_EQ(dlg->edtChanCaption->text(), U("月亮"));
    EXPECT_EQ(dlg->edtURL->text(), "http://a.example/x.mp3");
}

TEST_F(SaveToFav, AnAddressAlreadyStoredShowsTheStoredChannel) {
    StoreChannel(G("老歌"), "http://s.example/main", "http://a.example/x.mp3");
    auto dlg = Open();
    // The address differs from the stored URL1 only in letter case, yet the stored channel is
    // found and its fields replace the prepared ones. edtURL0 shows the found address in its
    // stored spelling.
    dlg->Prepare(G("新歌"), "http://a.example/X.mp3", 3);
    EXPECT_EQ(dlg->edtChanCaption->text(), U("老歌"));
    EXPECT_EQ(dlg->cbxKind->currentIndex(), 2);
    EXPECT_EQ(dlg->cbxArea->currentText(), U("亚洲"));
    EXPECT_EQ(dlg->cbxCity->currentText(), U("香港"));
    EXPECT_EQ(dlg->edtURL->text(), "http://s.example/main");
    EXPECT_EQ(dlg->edtURL0->text(), "http://a.example/x.mp3");
}

TEST_F(SaveToFav, StoringOverAStoredChannelAsksFirst) {
    StoreChannel(G("老歌"), "http://s.example/main", "http://a.example/x.mp3");
    auto dlg = Open();
    dlg->cbxKind->setCurrentIndex(3);
    dlg->cbxArea->setEditText(U("流行"));
    dlg->cbxCity->setEditText(U("搜歌"));
    dlg->edtChanCaption->setText(U(" 新名 "));
    dlg->edtURL->setText("http://a.example/x.mp3");
    {
        // Cancel leaves user.tvc unchanged, but the fields still show the merged addresses.
        TBoxAnswer cancel(QMessageBox::Cancel);
        QTest::mouseClick(dlg->btnSeekSame, Qt::LeftButton);
        ASSERT_EQ(cancel.Seen.size(), 1u);
        EXPECT_EQ(cancel.Seen[0], U("警告|找到收藏夹内有相同的记录,是否更新?"));
    }
    std::string caption, url;
    std::vector<std::string> urls;
    UserFile().ReadRecord(0, caption, urls, url);
    EXPECT_EQ(caption, G("老歌")); // nothing written
    EXPECT_EQ(dlg->Panel1->text(), U("视听收藏"));
    // The merged addresses are shown.
    EXPECT_EQ(dlg->edtURL->text(), "http://s.example/main");

    {
        TBoxAnswer ok(QMessageBox::Ok);
        QTest::mouseClick(dlg->btnSeekSame, Qt::LeftButton);
        ASSERT_EQ(ok.Seen.size(), 1u);
    }
    // Confirming replaces the one matching record instead of adding a second.
    EXPECT_EQ(UserFile().RecordCount(), 1);
    TMemRows rows;
    UserFile().LoadItems(rows);
    ASSERT_EQ(rows.Rows.size(), 1u);
    const TListRow& r = rows.Rows[0];
    std::string all;
    for (const auto& s : r.SubItems)
        all += s + "|";
    EXPECT_NE(all.find(G("新名")), std::string::npos) << all;
    EXPECT_NE(all.find(G("流行")), std::string::npos) << all;
    EXPECT_NE(all.find("http://s.example/main"), std::string::npos) << all;
    // The found address is there once.
    const auto first = all.find("http://a.example/x.mp3");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(all.find("http://a.example/x.mp3", first + 1), std::string::npos) << all;
    // The panel shows the name without the spaces that were typed around it.
    EXPECT_EQ(dlg->Panel1->text(), U("已经收藏：新名"));
}

TEST_F(SaveToFav, GroupNamesReachTheirFiles) {
    {
        auto dlg = Open();
        // Typed, never dropped down or confirmed: added when storing, saved at close.
        dlg->cbxArea->setEditText(U("新区"));
        dlg->edtChanCaption->setText("c");
        dlg->edtURL->setText("http://n.example/1.mp3");
        QTest::mouseClick(dlg->btnSeekSame, Qt::LeftButton);
        EXPECT_EQ(UserFile().RecordCount(), 1);
        EXPECT_GE(dlg->cbxArea->findText(U("新区")), 0);
        QTest::mouseClick(dlg->Button2, Qt::LeftButton);
    }
    EXPECT_NE(ReadAll(Dir.file("Area.dat")).find(G("新区\r\n")), std::string::npos);
    {
        // Enter in a list, then "取消": saved although nothing was stored.
        auto dlg = Open();
        dlg->cbxCity->setFocus();
        dlg->cbxCity->lineEdit()->setText("city9");
        // Return confirms the list entry without closing the dialog.
        QTest::keyClick(dlg->cbxCity->lineEdit(), Qt::Key_Return);
        EXPECT_TRUE(dlg->isVisible());
        QTest::mouseClick(dlg->Button2, Qt::LeftButton);
        EXPECT_FALSE(dlg->isVisible());
    }
    // The file holds exactly the one confirmed entry.
    EXPECT_EQ(ReadAll(Dir.file("City.dat")), "city9\r\n");
    EXPECT_EQ(UserFile().RecordCount(), 1);
}

TEST_F(SaveToFav, ShowSaveToFavIsModalAndDestroysTheDialog) {
    // ShowSaveToFav shows the dialog modally and blocks, so the single-shot timer acts from inside
    // the modal loop.
    frmSaveToFav = new TfrmSaveToFav(Files);
    QTimer::singleShot(50, [] {
        ASSERT_NE(frmSaveToFav, nullptr);
        EXPECT_TRUE(frmSaveToFav->isModal());
        EXPECT_EQ(frmSaveToFav->edtURL->text(), "http://m.example/a.swf");
        frmSaveToFav->Button2->click();
    });
    ShowSaveToFav(Files, nullptr, "a", "http://m.example/a.swf", 4);
    // After the dialog closes, ShowSaveToFav destroys it and clears the global pointer.
    EXPECT_EQ(frmSaveToFav, nullptr);
}

// A user.tvc that cannot be read (here a folder) is reported when the dialog opens and when the
// user stores; the dialog keeps the result and nothing is written.
TEST_F(SaveToFav, AnUnreadableUserFileIsReportedAndNothingIsLost) {
    std::filesystem::create_directory(Dir.file("user.tvc"));
    TBoxAnswer answer(QMessageBox::Ok);
    QString shownUrl;
    QTimer::singleShot(50, [&] {
        ASSERT_NE(frmSaveToFav, nullptr);
        shownUrl = frmSaveToFav->edtURL->text();
        QTest::mouseClick(frmSaveToFav->btnSeekSame, Qt::LeftButton);
        frmSaveToFav->Button2->click();
    });
    ShowSaveToFav(Files, nullptr, G("月亮"), "http://m.example/a.mp3", 3);
    EXPECT_EQ(shownUrl, "http://m.example/a.mp3");
    // The first box comes from opening the dialog and the second from pressing the store button;
    // both name user.tvc.
    ASSERT_EQ(answer.Seen.size(), 2u);
    EXPECT_TRUE(answer.Seen[0].contains("user.tvc")) << answer.Seen[0].toStdString();
    // The failed store neither removes nor replaces the unreadable folder.
    EXPECT_TRUE(std::filesystem::is_directory(Dir.file("user.tvc")));
}

} // namespace
