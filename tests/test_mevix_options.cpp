// The options dialog of the media search tool: config.sys round trip beside the player's
// sections, live settings for the workers, the number and size boxes, the proxy password.
#include "mediasearch/Options.h"
#include "platform/inifile.h"
#include "testutil.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <sys/stat.h>

using testutil::ReadAll;
using testutil::TempDir;
using testutil::WriteAll;

namespace {

class MevixOptions : public ::testing::Test {
protected:
    // Each test gets its own empty TempDir, so config.sys is absent until a test writes it or a
    // dialog closes.
    std::string ConfigFile() const { return Dir.file("config.sys"); }
    std::unique_ptr<TfrmOptions> Open() {
        auto dlg = std::make_unique<TfrmOptions>(Files);
        dlg->show();
        return dlg;
    }
    // Selecting all first makes the typed text replace the old contents. QTest::keyClicks sends
    // real key events, so the box's own filtering applies to every keystroke; setText would bypass
    // it.
    static void Retype(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

    TempDir Dir;
    // Files points the dialog at the test's folder and is made writable, so a close can write
    // config.sys there.
    progfiles::TProgramFiles Files{Dir.folder(), {}, progfiles::TProgramFiles::TWritable::Yes};
};

TEST_F(MevixOptions, DefaultsWithoutConfigAndTheThreeTabs) {
    auto dlg = Open();
    ASSERT_EQ(dlg->PageControl1->count(), 3);
    EXPECT_EQ(dlg->PageControl1->tabText(0), QString::fromUtf8("搜索"));
    EXPECT_EQ(dlg->PageControl1->tabText(1), QString::fromUtf8("下载"));
    EXPECT_EQ(dlg->PageControl1->tabText(2), QString::fromUtf8("代理"));
    for (const char* name : {"chkAutoverify", "chkAutoErase", "chkV_music", "chkV_flash", "chkV_film", "medtMusic",
                             "medtFlash", "medtFilm", "chkUseInnerText", "chkStopSameSong", "chkHtml2Text",
                             "edtDownNum", "chkProxy", "edtProxySite", "edtProxyPort", "edtProxyUser", "edtProxyKey"})
        EXPECT_NE(dlg->findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;

    // The three size strings are joined for one comparison: each defaults to "1000", giving
    // "1000"+"1000"+"1000" = "100010001000".
    const searchlib::TSearchOptions o = dlg->CurrentSearchOptions();
    EXPECT_TRUE(o.AutoVerify && o.AutoErase && o.VMusic && o.VFlash && o.VFilm);
    EXPECT_EQ(o.SMusic + o.SFlash + o.SFilm, "100010001000");
    EXPECT_FALSE(o.UseProxy);
    EXPECT_TRUE(dlg->UseTitle() && dlg->NoSameFile());
    EXPECT_FALSE(dlg->Html2Text());
    EXPECT_EQ(dlg->DownNumber(), 5);
    EXPECT_EQ(dlg->edtProxyKey->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(std::filesystem::exists(ConfigFile())); // made at the first close
}

TEST_F(MevixOptions, SavedAtCloseBesideThePlayersSections) {
    // The player's sections hold non-ASCII bytes, so the final starts_with check proves the save
    // leaves them byte for byte.
    const std::string player = "[Channel]\r\nlastChannel=12\r\nfont=\xCB\xCE\xCC\xE5\r\n\r\n[skinMenu]\r\nskin=3\r\n";
    // The section and key spellings here ("Options", "S_MUSIC") differ in case from the ones read
    // back later ("options", "s_music"), so lookups must ignore case.
    WriteAll(ConfigFile(), player + "[Options]\r\nv_flash=0\r\nS_MUSIC=2000\r\nuseProxy=7\r\nProxySite=p.example\r\n");
    auto dlg = Open();
    EXPECT_FALSE(dlg->chkV_flash->isChecked());
    EXPECT_EQ(dlg->medtMusic->text(), "2000");
    EXPECT_TRUE(dlg->chkProxy->isChecked()); // any non-zero number
    EXPECT_EQ(dlg->edtProxySite->text(), "p.example");

    QTest::mouseClick(dlg->chkV_flash, Qt::LeftButton);
    Retype(dlg->medtFlash, "5000");
    Retype(dlg->medtMusic, "1000");
    // A change applies to the workers at once; the file keeps the old value until the close.
    QTest::mouseClick(dlg->chkProxy, Qt::LeftButton);
    EXPECT_FALSE(dlg->CurrentSearchOptions().UseProxy);
    EXPECT_EQ(dlg->CurrentSearchOptions().SFlash, "5000");
    EXPECT_EQ(TIniFile(ConfigFile()).ReadString("options", "useProxy", ""), "7");

    // Closing is what writes the file; before it, only the in-memory options had changed.
    dlg->close();
    EXPECT_FALSE(dlg->isVisible());
    const TIniFile ini(ConfigFile());
    EXPECT_EQ(ini.ReadString("options", "s_Flash", ""), "5000");
    EXPECT_EQ(ini.ReadString("options", "s_music", ""), "1000");
    // The file had v_flash=0 and the click at 246 turned it on, so "1" is written.
    EXPECT_EQ(ini.ReadString("options", "v_flash", ""), "1");
    EXPECT_EQ(ini.ReadString("options", "useProxy", ""), "0");
    EXPECT_EQ(ini.ReadString("options", "downNumber", ""), "5");
    // The options section is written after the player's sections, so the file still begins with
    // exactly the text the test put there.
    EXPECT_TRUE(ReadAll(ConfigFile()).starts_with(player)); // the player's sections as they were

    // A new dialog reads back what the last one saved.
    auto again = Open();
    EXPECT_EQ(again->medtFlash->text(), "5000");
    EXPECT_TRUE(again->chkV_flash->isChecked());
    EXPECT_FALSE(again->chkProxy->isChecked());
}

TEST_F(MevixOptions, NumberAndSizeBoxes) {
    auto dlg = Open();
    struct TCase {
        const char* Typed;
        const char* Shown;
    };
    // Text that is not a whole number falls back to 5 rather than to the last good value: after
    // "07" shows 7, "3x" shows 5. The "9" row shows that typed values are not clamped to the
    // spinner's 1 to 5.
    for (const TCase& c : {TCase{"abc", "5"}, TCase{"9", "9"}, TCase{"07", "7"}, TCase{"3x", "5"}}) {
        Retype(dlg->edtDownNum, QString::fromLatin1(c.Typed));
        EXPECT_EQ(dlg->edtDownNum->text(), QString::fromLatin1(c.Shown)) << c.Typed;
    }
    // The spinner runs from 1 to 5.
    Retype(dlg->edtDownNum, "2");
    // Two presses down from 2 go 2 → 1 → 1, so the lower end holds at 1.
    QTest::mouseClick(dlg->udDownNumDown, Qt::LeftButton);
    QTest::mouseClick(dlg->udDownNumDown, Qt::LeftButton);
    EXPECT_EQ(dlg->edtDownNum->text(), "1");
    // Six presses up from 1 stop at 5, with the last two having no effect.
    for (int i = 0; i < 6; ++i)
        QTest::mouseClick(dlg->udDownNumUp, Qt::LeftButton);
    EXPECT_EQ(dlg->edtDownNum->text(), "5");

    // Size boxes take up to thirteen digits and nothing else.
    Retype(dlg->medtFilm, "12a3-4567890123456");
    // The letters and the dash are dropped, and the first thirteen digits of 1234567890123456 are
    // kept, so the trailing 456 is lost.
    EXPECT_EQ(dlg->medtFilm->text(), "1234567890123");
    EXPECT_EQ(dlg->CurrentSearchOptions().SFilm, "1234567890123");
}

TEST_F(MevixOptions, ProxyPasswordIsMaskedAndTheFileKeptPrivate) {
    {
        // This first dialog only creates config.sys so the chmod below has a file to act on.
        auto dlg = Open();
        dlg->close();
    }
    ::chmod(ConfigFile().c_str(), 0644);
    auto dlg = Open();
    QTest::mouseClick(dlg->chkProxy, Qt::LeftButton);
    Retype(dlg->edtProxyUser, "user");
    Retype(dlg->edtProxyKey, " s3cret ");
    // In Password echo mode the shown text is masked, so it differs from the real text.
    EXPECT_NE(dlg->edtProxyKey->displayText(), dlg->edtProxyKey->text());
    dlg->close();
    struct stat st {};
    ASSERT_EQ(::stat(ConfigFile().c_str(), &st), 0);
    // Saving sets the file to owner read/write only, even though it was 0644 before.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Stored as typed; the workers trim it when they use it.
    EXPECT_EQ(TIniFile(ConfigFile()).ReadString("options", "ProxyKey", ""), "s3cret");
    // The raw file keeps the spaces, while TIniFile::ReadString above returned "s3cret", so the
    // reader trims values.
    EXPECT_NE(ReadAll(ConfigFile()).find("ProxyKey= s3cret "), std::string::npos);
}

} // namespace
