// The channel editor and its find-and-replace window, driven through their controls: entries and
// series, deleting and clearing, sorting, replacing, the group-name files, backups and playlists,
// failing writes and reads, and the player's tree after the editor has saved.
#include "catalogue/channel.h"
#include "media_fixture.h"
#include "platform/codec.h"
#include "platform/progfiles.h"
#include "player/channeltree.h"
#include "player/editor.h"
#include "player/iReplace.h"
#include "player/main.h"
#include "player/uitext.h"
#include "player_fixture.h"
#include "testutil.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <linux/capability.h>
#include <random>
#include <sys/syscall.h>
#include <unistd.h>

using mediafixture::WaitFor;

namespace {

// Catalogue records hold their names, areas and cities as GBK bytes, so every text put into a
// record or compared with one read back from a file goes through this conversion first. Addresses
// are left as given, since they are plain ASCII in these tests.
std::string G(const char* utf8) {
    return codec::Utf8ToGbk(utf8);
}
// Widgets show and return QString, so every expectation on what the window shows is written as a
// UTF-8 literal turned into a QString here.
QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Builds one catalogue record with the text fields in GBK and the addresses as given. A number of
// -1 is used by the tests for a disabled record, which the editor leaves out of its table on
// opening but keeps on import. The kind defaults to 0, and empty alternates stay empty, so any
// filling of them is the editor's own doing.
TNetMediaRec Rec(int no, const char* name, const std::string& url, const char* area = "华北",
                 const char* city = "北京", int kind = 0, const std::string& alt0 = {},
                 const std::string& alt1 = {}, const std::string& alt2 = {}) {
    TNetMediaRec r;
    r.No = no;
    r.ChanCaption = G(name);
    r.URL = url;
    r.Area = G(area);
    r.City = G(city);
    r.Kind = kind;
    r.URL0 = alt0;
    r.URL1 = alt1;
    r.URL2 = alt2;
    return r;
}

// Without the capabilities that let root past file permissions (for this thread), so that a
// folder or file without permission fails as it does for a user. Nothing to do for a user.
class TNoPermissionOverride {
public:
    // Version 3 of the capability interface uses two data structs: capabilities 0 to 31 in the
    // first, 32 to 63 in the second. A pid of 0 means the calling thread. When capget fails,
    // FLowered stays false and the destructor does nothing.
    TNoPermissionOverride() {
        FHeader.version = _LINUX_CAPABILITY_VERSION_3;
        FHeader.pid = 0;
        if (::syscall(SYS_capget, &FHeader, FSaved) != 0) return;
        // Both DAC bits are below 32, so only element 0 needs changing, and only its effective set
        // is cleared. The permitted set is kept, which is what lets the destructor raise them
        // again.
        __user_cap_data_struct lowered[2] = {FSaved[0], FSaved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        // FLowered records whether the lowering took effect, so the destructor restores the saved
        // sets only after a successful capset.
        FLowered = ::syscall(SYS_capset, &FHeader, lowered) == 0;
    }
    // Puts back the sets read in the constructor, so the thread can again pass file permissions
    // for whatever runs after the test.
    ~TNoPermissionOverride() {
        if (FLowered) ::syscall(SYS_capset, &FHeader, FSaved);
    }

private:
    // Kept for the destructor, which must pass the same version and pid to capset.
    __user_cap_header_struct FHeader{};
    // Two elements, as version 3 of the interface requires; filled by capget and used unchanged
    // for the restore.
    __user_cap_data_struct FSaved[2]{};
    bool FLowered = false;
};

// Answers the modal windows that open while a test runs, in the order expected: each step
// names the window it is for and what to do there. Message boxes nobody expected are noted and
// closed. A step runs from a timer of its own, so that windows it opens in turn are answered too.
class TModalWatcher : public QObject {
public:
    // Match tells whether the active modal widget is the one this step is for. Act runs later from
    // a zero-delay timer, not from inside Tick.
    struct TStep {
        std::function<bool(QWidget*)> Match;
        std::function<void(QWidget*)> Act;
    };

    // Polling every 5 ms works because a modal window runs a nested event loop, and the timer
    // keeps firing inside it. That is how a test blocked in a click that opened a dialog still
    // gets the dialog answered.
    TModalWatcher() {
        connect(&FTimer, &QTimer::timeout, this, &TModalWatcher::Tick);
        FTimer.start(5);
    }

    // Steps are taken strictly from the front. A window that does not match the front step is
    // never matched against later ones.
    void Expect(TStep step) { FSteps.push_back(std::move(step)); }
    // Tests wait on this. FBusy is a QPointer, so it also reads as empty once the widget being
    // acted on has been destroyed.
    bool Done() const { return FSteps.empty() && !FBusy; }
    // The widget a step is acting on (a step may open further windows meanwhile).
    // "title|text" of every message box seen, in order.
    QStringList Seen;

    // Matches any message box, whichever one it is, so the order of Expect calls must follow the
    // order in which the boxes appear. The ASSERT returns only from the lambda, but it still marks
    // the test as failed when the box lacks that button.
    static TStep Press(QMessageBox::StandardButton button) {
        return {[](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; },
                [button](QWidget* w) {
                    auto* box = static_cast<QMessageBox*>(w);
                    ASSERT_NE(box->button(button), nullptr);
                    QTest::mouseClick(box->button(button), Qt::LeftButton);
                }};
    }
    // Chooses the kind of file and types its name into the file dialog.
    static TStep Choose(const std::string& file, bool playlist = false) {
        // The dialog must offer exactly two name filters, the backup one first. A playlist is
        // chosen by selecting the second filter before the name is typed.
        return {[](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; },
                [file, playlist](QWidget* w) {
                    auto* dialog = static_cast<QFileDialog*>(w);
                    const QStringList filters = dialog->nameFilters();
                    ASSERT_EQ(filters.size(), 2);
                    EXPECT_EQ(filters[0], U("Zorvant备份(*.tv)"));
                    if (playlist) dialog->selectNameFilter(filters[1]);
                    // Looks up the file-name field by its object name in the widget-based dialog.
                    // The ASSERT fails the test when no such child exists.
                    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                    ASSERT_NE(name, nullptr);
                    name->setText(QString::fromStdString(file));
                    // Return normally accepts the dialog. When it is still open afterwards, it is
                    // accepted directly so the step cannot hang.
                    QTest::keyClick(name, Qt::Key_Return);
                    if (dialog->isVisible()) static_cast<QDialog*>(dialog)->accept();
                }};
    }
    static TStep Cancel() {
        // Rejecting the file dialog means no file is chosen, so the caller's export or import
        // stops there.
        return {[](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; },
                [](QWidget* w) { static_cast<QDialog*>(w)->reject(); }};
    }
    // Something to do in the editor when it runs modally (opened by the player).
    static TStep InEditor(std::function<void(TfrmEditor*)> act) {
        // Matches only once the editor has finished loading, so the action sees the whole table.
        // Until then Tick neither acts on the editor nor rejects it, and the check is simply
        // repeated on the next tick.
        return {[](QWidget* w) {
                    auto* e = qobject_cast<TfrmEditor*>(w);
                    return e && !e->Loading();
                },
                [act](QWidget* w) { act(static_cast<TfrmEditor*>(w)); }};
    }

private:
    void Tick() {
        QWidget* w = QApplication::activeModalWidget();
        // While a step is acting on a widget, that widget is skipped. Windows that the action
        // opens in turn are other widgets, so they are still answered.
        if (!w || !w->isVisible() || w == FBusy) return;
        // A message box a step has answered may stay the active modal window until its close is handled.
        if (w == FActed && qobject_cast<QMessageBox*>(w)) return;
        auto* box = qobject_cast<QMessageBox*>(w);
        // Only the front step is tried. A box that appears out of the expected order is treated as
        // unexpected.
        if (!FSteps.empty() && FSteps.front().Match(w)) {
            if (box) Seen << box->windowTitle() + "|" + box->text();
            TStep step = std::move(FSteps.front());
            FSteps.pop_front();
            FBusy = w;
            // The action is deferred so Tick returns first. An action that opens another modal
            // window then blocks inside this single shot, while the polling timer goes on
            // answering the new window. The QPointer guards against the widget being deleted
            // before the deferred call runs.
            QTimer::singleShot(0, this, [this, step, target = QPointer<QWidget>(w)] {
                if (target) step.Act(target);
                // Remembering the answered widget keeps a message box that is closing, but still
                // reported as the active modal one, from being counted as unexpected.
                FActed = target;
                FBusy = nullptr;
            });
        } else if (box) {
            // Such a box is recorded with a prefix the tests can spot and is then rejected, so a
            // test fails on its content instead of waiting forever.
            Seen << QStringLiteral("unexpected:") + box->windowTitle() + "|" + box->text();
            box->reject();
        } else if (!qobject_cast<TfrmEditor*>(w)) {
            static_cast<QDialog*>(w)->reject();
        }
    }

    QTimer FTimer;
    std::deque<TStep> FSteps;
    // Set while a deferred action runs. Done() stays false until the action has returned.
    QPointer<QWidget> FBusy;
    // The last widget a step acted on; see the check at the top of Tick.
    QPointer<QWidget> FActed;
};

// Types text as a keyboard (and, for Chinese, an input method) would.
void Type(QWidget* target, const QString& text) {
    // ASCII goes through QTest::keyClick with its key code. Other characters are sent as a key
    // press that has no key code and carries only the text, the way an input method commits a
    // character. This reaches only widgets that read the event's text.
    for (const QChar c : text) {
        if (c.unicode() < 128) {
            QTest::keyClick(target, c.toLatin1());
        } else {
            // A key code of 0 with the character as text. QLineEdit inserts the text of such an
            // event.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(target, &press);
        }
    }
}
// Clears the field with Ctrl+A and Delete, then types, so the change goes through the widget's key
// handling. Unlike setText, typed input emits textEdited as well as textChanged, so the editor
// reacts as it would to a user.
void SetText(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    Type(edit, text);
}
void SetText(QComboBox* box, const QString& text) {
    // Works only for an editable combo box; lineEdit() gives no field for one that cannot be
    // edited.
    SetText(box->lineEdit(), text);
}
void Click(QAbstractButton* b) {
    // A click on a hidden or disabled button does nothing, which would let a test pass without
    // pressing anything, so both states are asserted first.
    ASSERT_TRUE(b->isVisible() && b->isEnabled()) << b->objectName().toStdString();
    // A check or radio box is clicked on its mark (the widget may be wider than its text).
    const bool mark = qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b);
    // The mark of a check or radio box sits at its left edge, so the click lands at x 8, halfway
    // down. Other buttons are clicked at their centre.
    QTest::mouseClick(b, Qt::LeftButton, {}, mark ? QPoint(8, b->height() / 2) : b->rect().center());
}

class EditorTest : public ::testing::Test {
protected:
    // The session is prepared once for the whole suite, before any editor is built.
    static void SetUpTestSuite() { playerfixture::PrepareSession(); }

    // The editor goes before the fixture's members, so it is closed while the temporary folder and
    // the watcher still exist.
    void TearDown() override { FEditor.reset(); }

    progfiles::TProgramFiles Files() const {
        // The program folder is the temporary folder, with "home" inside it and writing allowed,
        // so every file the editor reads or writes is one the test can inspect.
        return progfiles::TProgramFiles(FDir.folder(), FDir.file("home"),
                                        progfiles::TProgramFiles::TWritable::Yes);
    }
    std::string File(const std::string& name) const { return FDir.file(name); }
    void WriteUser(const std::vector<TNetMediaRec>& records) {
        // Writes the user catalogue in the format the editor reads, replacing any earlier file.
        TUserNetMedia().WriteAllRecords(records, File("user.tvc"));
    }
    std::vector<TNetMediaRec> ReadUser() const { return TUserNetMedia().ReadAllRecords(File("user.tvc")); }

    // The catalogue is read off the window thread. The ASSERT stops the test when loading has not
    // ended within 10 s, so no later step runs on a half-filled table.
    void Open() {
        FEditor = std::make_unique<TfrmEditor>(Files());
        FEditor->show();
        ASSERT_TRUE(WaitFor([&] { return !FEditor->Loading(); }, 10000));
    }
    // Closes the window the user's way; true when it closed.
    bool Close() {
        // close() may raise the save question, which is answered by the queued steps. The result
        // is true only when every step has run and the window is hidden, so a refused save or one
        // that fails, leaving the window open, gives false.
        FEditor->close();
        return WaitFor([&] { return FWatcher.Done(); }, 10000) && !FEditor->isVisible();
    }
    bool Answered() {
        // Waits up to 10 s for every queued step to be taken and for the running one to return.
        return WaitFor([&] { return FWatcher.Done(); }, 10000);
    }

    TChannelRowsModel* Model() const { return FEditor->Model(); }
    // The display texts of one column over every row, in the table's current order, which is what
    // the sorting tests compare.
    QStringList Column(int c) const {
        QStringList out;
        for (int r = 0; r < Model()->Count(); ++r)
            out << Model()->data(Model()->index(r, c)).toString();
        return out;
    }
    QStringList Row(int r) const {
        // The display texts of all kColumns columns of one row.
        QStringList out;
        for (int c = 0; c < TChannelRowsModel::kColumns; ++c)
            out << Model()->data(Model()->index(r, c)).toString();
        return out;
    }
    void ClickRow(int row, Qt::KeyboardModifiers mods = {}) {
        // The row is scrolled into view first, because visualRect of a row outside the viewport
        // lies outside it and the click would miss. Column 1 is clicked; the modifiers allow
        // Ctrl-clicks for a second selected row.
        QTableView* view = FEditor->lvChannel;
        const QModelIndex i = Model()->index(row, 1);
        view->scrollTo(i);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, view->visualRect(i).center());
    }
    void ClickHeader(int column) {
        // Clicks the middle of the section. With the widths 40 and 150 and no horizontal
        // scrolling, column 1 is clicked at x 40 + 150 / 2 = 115.
        QHeaderView* h = FEditor->lvChannel->horizontalHeader();
        QTest::mouseClick(
            h->viewport(), Qt::LeftButton, {},
            QPoint(h->sectionViewportPosition(column) + h->sectionSize(column) / 2, h->height() / 2));
    }
    // Fills the entry panel: name, main address, area, city and the alternates.
    void Enter(const char* name, const char* url, const char* area, const char* city, const char* alt0 = "",
               const char* alt1 = "", const char* alt2 = "") {
        // Each field is typed, and an empty argument clears the field, so nothing from an earlier
        // row or entry is left behind.
        SetText(FEditor->edtChanCaption, U(name));
        SetText(FEditor->edtURL, U(url));
        SetText(FEditor->cbxArea, U(area));
        SetText(FEditor->cbxCity, U(city));
        SetText(FEditor->edtURL0, U(alt0));
        SetText(FEditor->edtURL1, U(alt1));
        SetText(FEditor->edtURL2, U(alt2));
    }

    // Members are destroyed in reverse order, so the watcher goes first, then the editor, then the
    // temporary folder.
    testutil::TempDir FDir;
    std::unique_ptr<TfrmEditor> FEditor;
    TModalWatcher FWatcher;
};

// The texts after the title separator: WithApp strips the title of plain messages before they are
// compared with these.
const QString kNoUrl = U("|网址没有填写！");
const QString kNoGroup = U("|频道属性没有填写！");
const QString kSameUrl = U("|同样网址已经存在！");
const QString kSaved = U("|频道内容已经保存!");
// Keeps its title, because WithApp leaves messages with this title whole.
const QString kAskSave = U("存盘提示|你已经对频道内容做了修改,是否存盘?");
const QString kSavedAll = U("|已经将修订结果进行存盘!请点击OK退出!");

// Entries that are not the save question, not the warning and not unexpected are cut down to their
// text from the separator on. For example, a plain message seen as "Title|text" becomes "|text",
// which is how the constants above are written.
QStringList WithApp(QStringList seen) {
    // Plain messages carry the application's name as their title; the tests compare the text.
    for (QString& s : seen)
        if (!s.startsWith(U("存盘提示|")) && !s.startsWith(U("警告!|")) &&
            !s.startsWith(QStringLiteral("unexpected:")))
            s = s.mid(s.indexOf('|'));
    return seen;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Opening

TEST_F(EditorTest, OpensOnTheUserCatalogueWithItsControls) {
    // The disabled record lies between the two enabled ones, so the table also shows that the
    // order of the file is kept around the gap.
    TNetMediaRec disabled = Rec(-1, "停用", "http://h/off");
    WriteUser({Rec(0, "一台", "http://h/1", "华北", "北京", 2, "http://h/1a"), disabled,
               Rec(2, "二台", "http://h/2")});
    Open();
    EXPECT_EQ(FEditor->windowTitle(), U("Zorvant收藏夹"));
    // The window opens at a fixed size.
    EXPECT_EQ(FEditor->size(), QSize(754, 512));

    QTableView* view = FEditor->lvChannel;
    EXPECT_EQ(view->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows);
    QStringList captions;
    QList<int> widths;
    for (int c = 0; c < TChannelRowsModel::kColumns; ++c) {
        captions << Model()->headerData(c, Qt::Horizontal).toString();
        widths << view->horizontalHeader()->sectionSize(c);
    }
    EXPECT_EQ(captions, (QStringList{U("编号"), U("名称"), U("网址"), U("主类"), U("分类"), U("总类"),
                                     U("备用网址0"), U("备用网址1"), U("备用网址2")}));
    EXPECT_EQ(widths, (QList<int>{40, 150, 300, 100, 100, 40, 200, 200, 200}));
    // Widening the number column to 120 leaves it at 50, so the editor caps that column however
    // far it is dragged.
    view->horizontalHeader()->resizeSection(0, 120);
    EXPECT_EQ(view->horizontalHeader()->sectionSize(0), 50);

    // Enabled records in file order, the disabled one left out.
    ASSERT_EQ(Model()->Count(), 2);
    EXPECT_EQ(Row(0),
              (QStringList{"0", U("一台"), "http://h/1", U("华北"), U("北京"), "2", "http://h/1a", "", ""}));
    EXPECT_EQ(Column(0), (QStringList{"0", "2"}));

    // With no area file present, the seven built-in areas are listed, and the first one is
    // preselected.
    EXPECT_EQ(FEditor->AreaList(), (QStringList{U("中国内地"), U("港澳台地区"), U("欧洲"), U("北美"),
                                                U("南美"), U("亚洲"), U("其他地区")}));
    EXPECT_EQ(FEditor->cbxArea->currentText(), U("中国内地"));
    EXPECT_TRUE(FEditor->CityList().isEmpty());
    EXPECT_EQ(FEditor->cbxKind->currentText(), U("电视"));
    EXPECT_EQ(FEditor->cbxKind->count(), 7);
    EXPECT_EQ(FEditor->lblNo->text(), "No.");
    EXPECT_FALSE(FEditor->pnlBatAdd->isVisible());
    EXPECT_FALSE(FEditor->FModified);
    // The toolbar buttons are looked up by object name, so renaming one breaks this check.
    for (const char* name : {"btnAddSingle", "btnAddBatch", "ToolButton4", "ToolButton5", "btnImport",
                             "btnExport", "btnAutoChange", "btnSave", "btnReplace"})
        EXPECT_NE(FEditor->ToolBar1->findChild<QToolButton*>(QString::fromLatin1(name)), nullptr) << name;

    // A click loads the row into the entry panel.
    ClickRow(0);
    EXPECT_EQ(FEditor->edtChanCaption->text(), U("一台"));
    EXPECT_EQ(FEditor->edtURL->text(), "http://h/1");
    EXPECT_EQ(FEditor->edtURL0->text(), "http://h/1a");
    EXPECT_EQ(FEditor->cbxArea->currentText(), U("华北"));
    EXPECT_EQ(FEditor->cbxCity->currentText(), U("北京"));
    EXPECT_EQ(FEditor->cbxKind->currentIndex(), 2);
    EXPECT_EQ(FEditor->lblNo->text(), "0");
    // Starting a single entry clears the fields and the number but keeps the area, so several
    // channels of one group can be entered in a row.
    Click(FEditor->btnAddSingle);
    EXPECT_EQ(FEditor->edtChanCaption->text(), "");
    EXPECT_EQ(FEditor->edtURL0->text(), "");
    EXPECT_EQ(FEditor->lblNo->text(), "No.");
    EXPECT_EQ(FEditor->cbxArea->currentText(), U("华北"));

    // Nothing changed: closing asks nothing.
    EXPECT_TRUE(Close());
    EXPECT_TRUE(FWatcher.Seen.isEmpty()) << FWatcher.Seen.join("\n").toStdString();
}

TEST_F(EditorTest, ReadsTheCatalogueOffTheWindowThread) {
    std::vector<TNetMediaRec> records;
    // 20000 records, so reading takes long enough for the states during loading to be observed.
    for (int i = 0; i < 20000; ++i)
        records.push_back(Rec(i, "台", "http://h/" + std::to_string(i)));
    WriteUser(records);
    // Nothing can change or write the table before all of it is there.
    FEditor = std::make_unique<TfrmEditor>(Files());
    EXPECT_TRUE(FEditor->Loading());
    EXPECT_FALSE(FEditor->ToolBar1->isEnabled());
    EXPECT_FALSE(FEditor->Button3->isEnabled());
    FEditor->show();
    ASSERT_TRUE(WaitFor([&] { return !FEditor->Loading(); }, 20000));
    EXPECT_TRUE(FEditor->ToolBar1->isEnabled());
    EXPECT_TRUE(FEditor->Button3->isEnabled());
    ASSERT_EQ(Model()->Count(), 20000);
    // The last row's address shows that every record arrived, in order.
    EXPECT_EQ(Model()->Cell(19999, 2), "http://h/19999");

    // Closed while reading: nothing asked, nothing written, the reader stopped.
    const std::string before = testutil::ReadAll(File("user.tvc"));
    // A second editor is closed at once, while it is still reading. It must ask nothing, write
    // nothing, and stop its reader before reset() destroys it.
    FEditor = std::make_unique<TfrmEditor>(Files());
    FEditor->show();
    EXPECT_TRUE(Close());
    FEditor.reset();
    EXPECT_TRUE(FWatcher.Seen.isEmpty());
    // The file is compared byte for byte with its state before the second editor was opened.
    EXPECT_EQ(testutil::ReadAll(File("user.tvc")), before);
}

// ---------------------------------------------------------------------------------------
// Storing the entry fields

TEST_F(EditorTest, StoringRefusesMissingFieldsAndChangesNothing) {
    WriteUser({Rec(0, "一台", "http://h/1")});
    Open();
    struct Case {
        const char *url, *area, *city;
        QString message;
    } cases[] = {
        {"  ", "华北", "北京", kNoUrl},
        {"http://h/new", "华北", " ", kNoGroup},
        {"http://h/new", "", "北京", kNoGroup},
    };
    // Each case is refused with one message box and adds nothing. An address of spaces counts as
    // missing, and so does a city of a space or an empty area.
    for (const Case& c : cases) {
        Enter("新台", c.url, c.area, c.city);
        FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
        Click(FEditor->Button3);
        ASSERT_TRUE(Answered());
        EXPECT_EQ(WithApp(FWatcher.Seen).last(), c.message) << c.url << "|" << c.area << "|" << c.city;
    }
    EXPECT_EQ(Model()->Count(), 1);
    // A refused entry does not count as a change, so the close below asks nothing.
    EXPECT_FALSE(FEditor->FModified);
    EXPECT_TRUE(Close());
    // Only the three refusals were seen, which confirms that closing put no save question.
    EXPECT_EQ(FWatcher.Seen.size(), 3);
}

TEST_F(EditorTest, NewChannelsTakeTheirMissingAlternatesFromTheMainAddress) {
    WriteUser({Rec(0, "一台", "http://h/1", "华北", "北京", 0, "http://h/1a")});
    Open();
    // Kind index 3 is set once and is stored with both new channels.
    FEditor->cbxKind->setCurrentIndex(3);
    // The name and address are typed with spaces around them; row 1 shows them trimmed.
    Enter("  二台 ", " http://h/2 ", "华东", "上海");
    Click(FEditor->Button3);
    Enter("三台", "http://h/3", "华东", "上海", "http://h/3a");
    Click(FEditor->Button3);
    ASSERT_EQ(Model()->Count(), 3);
    // None of its alternates were given, so all three take the main address.
    EXPECT_EQ(Row(1), (QStringList{"1", U("二台"), "http://h/2", U("华东"), U("上海"), "3", "http://h/2",
                                   "http://h/2", "http://h/2"}));
    // Only the first alternate was given; the other two take the main address.
    EXPECT_EQ(Row(2), (QStringList{"2", U("三台"), "http://h/3", U("华东"), U("上海"), "3", "http://h/3a",
                                   "http://h/3", "http://h/3"}));
    // Ready for the next channel of the same group; the new group names are in the lists.
    EXPECT_EQ(FEditor->edtURL->text(), "");
    EXPECT_EQ(FEditor->lblNo->text(), "No.");
    EXPECT_EQ(FEditor->cbxArea->currentText(), U("华东"));
    EXPECT_EQ(FEditor->CityList(), QStringList{U("上海")});
    EXPECT_TRUE(FEditor->AreaList().contains(U("华东")));
    EXPECT_TRUE(FEditor->FModified);
    EXPECT_TRUE(FWatcher.Seen.isEmpty());
}

TEST_F(EditorTest, OnlyNewChannelsAreTestedForAKnownAddress) {
    // Row 0's alternate address is one that a new channel will try to reuse.
    WriteUser({Rec(0, "一台", "http://h/1", "华北", "北京", 0, "http://h/1a"), Rec(1, "二台", "http://h/2")});
    Open();
    // A new channel with the alternate address of another: refused, but the flag is set.
    Enter("新台", "http://h/1a", "华北", "北京");
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    Click(FEditor->Button3);
    ASSERT_TRUE(Answered());
    EXPECT_EQ(WithApp(FWatcher.Seen), QStringList{kSameUrl});
    EXPECT_EQ(Model()->Count(), 2);
    EXPECT_TRUE(FEditor->FModified);

    // Editing row 1 to the address of row 0 passes without a word.
    ClickRow(1);
    // An edited row is not checked against the other addresses, and its empty alternates stay
    // empty instead of being filled.
    SetText(FEditor->edtURL, "http://h/1");
    SetText(FEditor->edtChanCaption, U("改台"));
    Click(FEditor->Button3);
    EXPECT_EQ(Row(1), (QStringList{"1", U("改台"), "http://h/1", U("华北"), U("北京"), "0", "", "", ""}));
    EXPECT_EQ(Model()->Count(), 2);
    EXPECT_EQ(FWatcher.Seen.size(), 1);
}

// ---------------------------------------------------------------------------------------
// Series

TEST_F(EditorTest, AddsNumberedSeries) {
    // Each case types a pattern, a range and the zero-filling choice, then counts the rows added
    // and checks the first and last of them. The name always pads the number to the digits of the
    // end number; the address pads it only when zero-filling is on. Only the first "[?]" of the
    // pattern is replaced.
    struct Case {
        const char *min, *max;
        bool zeros;
        const char* pattern;
        int rows;
        QStringList first, last; // name and address of the first and last row added
        bool duplicate;
    } cases[] = {
        {"5", "3", true, "http://v/ch[?].asf", 0, {}, {}, false},
        {"5",
         "100",
         true,
         "http://v/ch[?].asf",
         96,
         {U("节目[005]"), "http://v/ch005.asf"},
         {U("节目[100]"), "http://v/ch100.asf"},
         false},
        {"5",
         "100",
         false,
         "http://v/ch[?].asf",
         96,
         {U("节目[005]"), "http://v/ch5.asf"},
         {U("节目[100]"), "http://v/ch100.asf"},
         false},
        {"1",
         "3",
         false,
         "http://v/[?]/[?].asf",
         3,
         {U("节目[1]"), "http://v/1/[?].asf"},
         {U("节目[3]"), "http://v/3/[?].asf"},
         false},
        {"1",
         "10",
         true,
         "http://v/same.asf",
         1,
         {U("节目[01]"), "http://v/same.asf"},
         {U("节目[01]"), "http://v/same.asf"},
         true},
        {"x",
         "2",
         false,
         "http://v/k[?]",
         3,
         {U("节目[0]"), "http://v/k0"},
         {U("节目[2]"), "http://v/k2"},
         false},
    };
    // Each case starts over with a one-record file and a fresh editor, so row 1 is always the
    // first row of the series.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.min) + ".." + c.max + " " + c.pattern);
        WriteUser({Rec(0, "旧台", "http://v/old")});
        Open();
        Click(FEditor->btnAddBatch);
        EXPECT_TRUE(FEditor->pnlBatAdd->isVisible());
        EXPECT_FALSE(FEditor->Button3->isVisible());
        SetText(FEditor->edtChanCaption0, U("节目"));
        SetText(FEditor->edtURLAdd, QString::fromLatin1(c.pattern));
        SetText(FEditor->edtMin, QString::fromLatin1(c.min));
        SetText(FEditor->edtMax, QString::fromLatin1(c.max));
        // The check box is clicked only when its state differs from the case's, since a click
        // toggles it.
        if (FEditor->chkAutoFill->isChecked() != c.zeros) Click(FEditor->chkAutoFill);
        SetText(FEditor->cbxCity, U("点播"));
        // The pattern without "[?]" gives the same address for every number: the first row is
        // added, the second is refused with one message, and the series stops there.
        if (c.duplicate) FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
        Click(FEditor->Button4);
        ASSERT_TRUE(Answered());
        EXPECT_EQ(WithApp(FWatcher.Seen), c.duplicate ? QStringList{kSameUrl} : QStringList{});
        EXPECT_TRUE(FEditor->FModified);
        // A start after the end, such as 5 to 3, adds nothing. 5 to 100 adds 100 - 5 + 1 = 96
        // rows. A start of "x" counts as 0, so 0 to 2 adds 3.
        ASSERT_EQ(Model()->Count(), 1 + c.rows);
        if (c.rows > 0) {
            // The area is the panel's preselected first area, and the kind is 0; all three
            // alternates are the row's own address.
            EXPECT_EQ(Row(1), (QStringList{"1", c.first[0], c.first[1], U("中国内地"), U("点播"), "0",
                                           c.first[1], c.first[1], c.first[1]}));
            // The rows of the series are numbered from 1 behind the existing row 0, so the last
            // one is at row c.rows and carries that number.
            EXPECT_EQ(Row(c.rows).mid(0, 3), (QStringList{QString::number(c.rows), c.last[0], c.last[1]}));
        }
        // After the refusal, the name field holds the name of the channel that was refused.
        EXPECT_EQ(FEditor->edtChanCaption->text(), c.duplicate ? U("节目[02]") : QString());
        Click(FEditor->Button5);
        EXPECT_FALSE(FEditor->pnlBatAdd->isVisible());
        EXPECT_TRUE(FEditor->Button3->isVisible());
        // The series, even an empty one, is offered for saving; Cancel keeps the file.
        FWatcher.Seen.clear();
        // The save question is cancelled, so the file keeps its single record.
        FWatcher.Expect(TModalWatcher::Press(QMessageBox::Cancel));
        EXPECT_TRUE(Close());
        EXPECT_EQ(FWatcher.Seen, QStringList{kAskSave});
        FWatcher.Seen.clear();
        EXPECT_EQ(ReadUser().size(), 1u);
    }
}

// A mistyped end number is refused with a word instead of filling the memory.
TEST_F(EditorTest, RefusesASeriesTooLargeToHold) {
    WriteUser({Rec(0, "旧台", "http://v/old")});
    Open();
    Click(FEditor->btnAddBatch);
    SetText(FEditor->edtChanCaption0, U("节目"));
    SetText(FEditor->edtURLAdd, QStringLiteral("http://v/ch[?].asf"));
    SetText(FEditor->edtMin, QStringLiteral("1"));
    // An end of 100000000 is beyond the 100000 channels allowed at once, so the series is refused
    // with a message and nothing is added or marked as changed.
    SetText(FEditor->edtMax, QStringLiteral("100000000"));
    SetText(FEditor->cbxCity, U("点播"));
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    Click(FEditor->Button4);
    ASSERT_TRUE(Answered());
    EXPECT_EQ(WithApp(FWatcher.Seen), QStringList{U("|一次最多批量生成100000个频道！")});
    EXPECT_EQ(Model()->Count(), 1);
    EXPECT_FALSE(FEditor->FModified);
}

// ---------------------------------------------------------------------------------------
// Deleting, clearing, filling

TEST_F(EditorTest, DeletesTheSelectedRowsAfterAsking) {
    WriteUser({Rec(0, "零台", "http://h/0"), Rec(1, "一台", "http://h/1"), Rec(2, "二台", "http://h/2"),
               Rec(3, "三台", "http://h/3")});
    Open();
    // Rows 1 and 3 are selected by a click and then a Ctrl-click.
    ClickRow(1);
    ClickRow(3, Qt::ControlModifier);
    // Cancelled deletion: the table keeps its four rows and nothing counts as changed.
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Cancel));
    Click(FEditor->ToolButton4);
    ASSERT_TRUE(Answered());
    EXPECT_EQ(FWatcher.Seen, QStringList{U("警告!|你确认要删除选中的频道吗?")});
    EXPECT_EQ(Model()->Count(), 4);
    EXPECT_FALSE(FEditor->FModified);

    // A kind is set before the confirmed deletion to show that the deletion resets the kind box to
    // index 0 along with the other fields.
    FEditor->cbxKind->setCurrentIndex(4);
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    Click(FEditor->ToolButton4);
    ASSERT_TRUE(Answered());
    EXPECT_EQ(Column(1), (QStringList{U("零台"), U("二台")}));
    EXPECT_TRUE(FEditor->FModified);
    EXPECT_EQ(FEditor->edtChanCaption->text(), "");
    EXPECT_EQ(FEditor->cbxArea->currentText(), "");
    EXPECT_EQ(FEditor->cbxCity->currentText(), "");
    EXPECT_EQ(FEditor->cbxKind->currentIndex(), 0);

    // Nothing selected: nothing asked.
    FEditor->lvChannel->clearSelection();
    // With nothing selected, the button asks nothing; Seen keeps its two entries.
    Click(FEditor->ToolButton4);
    EXPECT_EQ(FWatcher.Seen.size(), 2);

    // Saved on closing with OK: renumbered, and the group lists are written.
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    EXPECT_TRUE(Close());
    EXPECT_EQ(WithApp(FWatcher.Seen.mid(2)), (QStringList{kAskSave, kSavedAll}));
    const auto saved = ReadUser();
    ASSERT_EQ(saved.size(), 2u);
    // The saved records are renumbered, so the former number 2 becomes 1.
    EXPECT_EQ(saved[1].No, 1);
    EXPECT_EQ(saved[1].ChanCaption.str(), G("二台"));
    // No group files existed, so closing with a save creates them under lower-case names.
    EXPECT_TRUE(std::filesystem::exists(File("area.dat")));
    EXPECT_TRUE(std::filesystem::exists(File("city.dat")));
}

TEST_F(EditorTest, ClearAllChangesTheFileOnlyWhenSaved) {
    WriteUser({Rec(0, "一台", "http://h/1")});
    const std::string before = testutil::ReadAll(File("user.tvc"));
    Open();
    // Clearing alone does not count as a change, so the close asks nothing and the file stays the
    // same byte for byte.
    Click(FEditor->ToolButton5);
    EXPECT_EQ(Model()->Count(), 0);
    EXPECT_TRUE(Close()); // asks nothing
    EXPECT_TRUE(FWatcher.Seen.isEmpty());
    EXPECT_EQ(testutil::ReadAll(File("user.tvc")), before);

    Open();
    Click(FEditor->ToolButton5);
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    // Clearing and then saving an empty table leaves no catalogue file at all.
    Click(FEditor->btnSave);
    ASSERT_TRUE(Answered());
    EXPECT_EQ(WithApp(FWatcher.Seen), QStringList{kSaved});
    EXPECT_FALSE(std::filesystem::exists(File("user.tvc")));
    EXPECT_FALSE(std::filesystem::exists(File("city.dat"))); // "存盘" writes the catalogue only
}

TEST_F(EditorTest, FillsEmptyAlternatesFromTheMainAddress) {
    // Record 0 has a main address with spaces around it, an empty first alternate and a blank
    // third one. Record 1 has all three alternates.
    WriteUser({Rec(0, "一台", " http://h/1 ", "华北", "北京", 0, "", "http://h/1b", " "),
               Rec(1, "二台", "http://h/2", "华北", "北京", 0, "http://h/2a", "http://h/2b", "http://h/2c")});
    Open();
    Click(FEditor->btnAutoChange);
    // The empty and blank alternates take the trimmed main address; the one that was given stays.
    EXPECT_EQ(Row(0).mid(6), (QStringList{"http://h/1", "http://h/1b", "http://h/1"}));
    // A row with every alternate filled is not touched.
    EXPECT_EQ(Row(1).mid(6), (QStringList{"http://h/2a", "http://h/2b", "http://h/2c"}));
    // The filled rows are changes: closing offers to save them, and OK writes them.
    EXPECT_TRUE(FEditor->FModified);
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    EXPECT_TRUE(Close());
    EXPECT_EQ(WithApp(FWatcher.Seen), (QStringList{kAskSave, kSavedAll}));
    EXPECT_EQ(ReadUser()[0].URL2.str(), "http://h/1");

    // Nothing left to fill: nothing to save.
    Open();
    // The saved file has nothing left to fill, so filling again is not a change.
    Click(FEditor->btnAutoChange);
    EXPECT_FALSE(FEditor->FModified);
}

// ---------------------------------------------------------------------------------------
// Sorting and replacing

TEST_F(EditorTest, SortsByTheClickedColumnAsTextWithoutCase) {
    std::vector<TNetMediaRec> records;
    const char* names[] = {"beta", "Alpha", "gamma", "ALPHA2", "delta", "Echo",
                           "中文", "zulu",  "Kilo",  "lima",   "Mike",  "nova"};
    for (int i = 0; i < 12; ++i)
        records.push_back(Rec(i, names[i], "http://h/" + std::to_string(i)));
    WriteUser(records);
    Open();
    // Numbers are sorted as text, so "10" and "11" come before "2".
    ClickHeader(0);
    EXPECT_EQ(FEditor->FSortColumn, 0);
    EXPECT_EQ(Column(0), (QStringList{"0", "1", "10", "11", "2", "3", "4", "5", "6", "7", "8", "9"}));
    // After the first sort, row 2 is record 10, "Mike", and the selection stays on that record
    // through the next sort.
    ClickRow(2); // "10": the selection follows its row
    ClickHeader(1);
    // Compared without case, so "Alpha" comes before "ALPHA2". The Chinese name sorts after every
    // Latin letter.
    EXPECT_EQ(Column(1), (QStringList{"Alpha", "ALPHA2", "beta", "delta", "Echo", "gamma", "Kilo", "lima",
                                      "Mike", "nova", "zulu", U("中文")}));
    const QModelIndexList selected = FEditor->lvChannel->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(Model()->data(Model()->index(selected[0].row(), 1)).toString(), "Mike");
    // Sorting is not a change.
    EXPECT_FALSE(FEditor->FModified);
}

TEST_F(EditorTest, ReplacesInOneColumn) {
    // Row 1's area has spaces around it, and row 2's area only starts with the same text, so
    // whole-cell replacing can be told apart from partial replacing.
    WriteUser({Rec(0, "台湾台", "http://h/1", "港澳台地区"), Rec(1, "电视台台", "http://h/2", " 港澳台地区 "),
               Rec(2, "新闻", "http://h/3", "港澳台地区以外"), Rec(3, "Tv台", "http://h/4", "")});
    Open();
    Click(FEditor->btnReplace);
    ASSERT_TRUE(FEditor->frmReplace);
    TfrmReplace* r = FEditor->frmReplace;
    EXPECT_TRUE(r->isVisible());
    EXPECT_EQ(r->windowTitle(), U("替换"));
    QStringList types;
    for (int i = 0; i < r->cbxType->count(); ++i)
        types << r->cbxType->itemText(i);
    // The replace window's column list is the table's own captions, in the same order.
    EXPECT_EQ(types, TChannelRowsModel::Captions());
    EXPECT_EQ(r->cbxType->currentIndex(), 0);
    EXPECT_TRUE(r->chkWhole->isChecked());
    // A text found nowhere changes nothing.
    SetText(r->edtFind, U("无此文字"));
    Click(r->btnStart);
    EXPECT_FALSE(FEditor->FModified);

    struct Case {
        int column;
        bool part;
        const char *find, *replace;
        // Partial replacing changes only the first occurrence in each cell, for example three
        // characters with "台" at both ends get only the first one replaced. Case is kept when
        // matching, so "tv" does not match "Tv". A whole-cell match trims both sides, so the
        // spaced area also matches. An empty text, matched whole, replaces only empty cells;
        // matched in part, it replaces nothing.
        QStringList after;
    } cases[] = {
        {1, true, "台", "频道", {U("频道湾台"), U("电视频道台"), U("新闻"), U("Tv频道")}},
        {1, true, "tv", "X", {U("频道湾台"), U("电视频道台"), U("新闻"), U("Tv频道")}}, // case as written
        {3, false, " 港澳台地区", "港台", {U("港台"), U("港台"), U("港澳台地区以外"), ""}},
        {3, false, "", "无", {U("港台"), U("港台"), U("港澳台地区以外"), U("无")}},
        {1, true, "", "X", {U("频道湾台"), U("电视频道台"), U("新闻"), U("Tv频道")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.find);
        r->cbxType->setCurrentIndex(c.column);
        // A click on either box switches between whole and partial matching.
        Click(c.part ? static_cast<QAbstractButton*>(r->chkChild) : r->chkWhole);
        SetText(r->edtFind, U(c.find));
        SetText(r->edtReplace, U(c.replace));
        Click(r->btnStart);
        EXPECT_EQ(Column(c.column), c.after);
    }
    EXPECT_TRUE(FEditor->FModified);

    // Closed, it is forgotten: the next one starts afresh.
    Click(r->Button1);
    ASSERT_TRUE(WaitFor([&] { return !FEditor->frmReplace; }, 5000));
    Click(FEditor->btnReplace);
    ASSERT_TRUE(FEditor->frmReplace);
    EXPECT_TRUE(FEditor->frmReplace->chkWhole->isChecked());
    EXPECT_EQ(FEditor->frmReplace->edtFind->text(), "");
    // The replacements are offered for saving.
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    EXPECT_TRUE(Close());
    // The replacements count as changes, so the close asks to save them.
    EXPECT_EQ(WithApp(FWatcher.Seen), (QStringList{kAskSave, kSavedAll}));
    EXPECT_EQ(ReadUser()[3].ChanCaption.str(), G("Tv频道"));
}

// ---------------------------------------------------------------------------------------
// Group-name files

TEST_F(EditorTest, GroupListsComeFromAndGoToTheirFiles) {
    WriteUser({Rec(0, "一台", "http://h/1")});
    // Three lines, one of them empty, replace the seven built-in areas; any line end counts.
    testutil::WriteAll(File("Area.dat"), G("欧洲\r\n\r\n火星\r\n"));
    // A lone CR and a lone LF both end a line.
    testutil::WriteAll(File("city.dat"), G("北京\r上海\n广州"));
    Open();
    EXPECT_EQ(FEditor->AreaList(), (QStringList{U("欧洲"), "", U("火星")}));
    EXPECT_EQ(FEditor->cbxArea->currentText(), U("欧洲"));
    EXPECT_EQ(FEditor->CityList(), (QStringList{U("北京"), U("上海"), U("广州")}));

    Enter("新台", "http://h/new", "月球", "深圳");
    Click(FEditor->Button3);
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    Click(FEditor->btnSave);
    ASSERT_TRUE(Answered());
    // Saving the catalogue does not touch the group files.
    EXPECT_EQ(testutil::ReadAll(File("city.dat")), G("北京\r上海\n广州")); // "存盘" leaves them

    // The close with OK writes both lists, CR LF after every entry, in GBK (into the file of
    // whatever case is there).
    Enter("又一台", "http://h/new2", "月球", "SHENZHEN");
    Click(FEditor->Button3);
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    EXPECT_TRUE(Close());
    EXPECT_EQ(testutil::ReadAll(File("Area.dat")), G("欧洲\r\n\r\n火星\r\n月球\r\n"));
    EXPECT_EQ(testutil::ReadAll(File("city.dat")), G("北京\r\n上海\r\n广州\r\n深圳\r\nSHENZHEN\r\n"));
    // The area list is written back to the existing mixed-case file; no second file is made.
    EXPECT_FALSE(std::filesystem::exists(File("area.dat")));
    EXPECT_EQ(ReadUser().size(), 3u);
}

// ---------------------------------------------------------------------------------------
// Backups and playlists

TEST_F(EditorTest, BackupRoundTrip) {
    // The second record has no alternates and kind 6, so the round trip covers both full and empty
    // alternates.
    WriteUser({Rec(0, "一台", "http://h/1", "华北", "北京", 1, "http://h/1a", "http://h/1b", "http://h/1c"),
               Rec(1, "二台", "mms://h/2", "华东", "上海", 6)});
    Open();
    const QStringList row0 = Row(0), row1 = Row(1);
    // Cancelled: nothing.
    FWatcher.Expect(TModalWatcher::Cancel());
    Click(FEditor->btnExport);
    ASSERT_TRUE(Answered());
    EXPECT_TRUE(FWatcher.Seen.isEmpty());

    FWatcher.Expect(TModalWatcher::Choose(File("backup.tv")));
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    Click(FEditor->btnExport);
    ASSERT_TRUE(Answered());
    EXPECT_EQ(WithApp(FWatcher.Seen), QStringList{kSaved});
    // A backup is the catalogue's own bytes.
    EXPECT_EQ(testutil::ReadAll(File("backup.tv")), testutil::ReadAll(File("user.tvc")));

    // Imported behind the rows there, numbers as stored, disabled records too.
    std::vector<TNetMediaRec> withDisabled = TUserNetMedia().ReadAllRecords(File("backup.tv"));
    withDisabled.push_back(Rec(-1, "停用", "http://h/off"));
    TUserNetMedia().WriteAllRecords(withDisabled, File("backup.tv"));
    Click(FEditor->ToolButton5);
    FWatcher.Expect(TModalWatcher::Choose(File("backup.tv")));
    Click(FEditor->btnImport);
    ASSERT_TRUE(Answered());
    // Imported rows come behind the existing ones, here behind none after the clear, with their
    // stored numbers, including -1.
    ASSERT_EQ(Model()->Count(), 3);
    EXPECT_EQ(Row(0), row0);
    EXPECT_EQ(Row(1), row1);
    EXPECT_EQ(Row(2).mid(0, 3), (QStringList{"-1", U("停用"), "http://h/off"}));
    EXPECT_TRUE(FEditor->FModified); // the imported rows are offered for saving at closing
    // Importing the backup shows no message; only the export's message was seen.
    EXPECT_EQ(FWatcher.Seen.size(), 1);
}

TEST_F(EditorTest, PlaylistRoundTripAndBadLines) {
    // The record with no address is left out of the playlist and counted in the message.
    WriteUser({Rec(0, "一台", "http://h/1", "华北", "北京", 1, "http://h/1a"), Rec(1, "无址", ""),
               Rec(2, "二台", "mms://h/2", "华东", "上海", 6)});
    Open();
    FWatcher.Expect(TModalWatcher::Choose(File("list.m3u"), true));
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    Click(FEditor->btnExport);
    ASSERT_TRUE(Answered());
    ASSERT_EQ(FWatcher.Seen.size(), 1);
    EXPECT_TRUE(FWatcher.Seen[0].contains(U("频道内容已经保存!")));
    EXPECT_TRUE(FWatcher.Seen[0].contains(U("1 个没有网址的频道")));
    // Each entry is written as an EXTINF line, with the area as group and the name after the
    // comma, followed by its address.
    EXPECT_EQ(testutil::ReadAll(File("list.m3u")),
              "#EXTM3U\n#EXTINF:-1 group-title=\"华北\",一台\nhttp://h/1\n#EXTINF:-1 "
              "group-title=\"华东\",二台\nmms://h/2\n");

    // Back in, behind the rows there: name and group from the playlist, the rest from the panel.
    FEditor->cbxKind->setCurrentIndex(2);
    SetText(FEditor->cbxArea, U("其他"));
    SetText(FEditor->cbxCity, U("导入"));
    std::string playlist = testutil::ReadAll(File("list.m3u"));
    // The comments count the lines of the whole file, the five exported lines first.
    playlist += "#EXTINF:-1,名字在前\n"                 // 6: no address follows
                "#EXTINF:-1 group-title=\"x,一台无址\n" // 7: unterminated quote
                "http://h/plain\n"                      // 8: its own name
                "#EXTINF:-1,~Qb`scrambled\n"            // 9: would be stored empty
                "http://h/9\n"                          // 10
                "#EXTINF:-1," +
                G("国标") +
                "\n"              // 11: a line in the Chinese code page
                "http://h/11\n"   // 12
                "http://h/\xFF\n" // 13: neither UTF-8 nor GBK
                "http://h/14\n";  // 14: its own name
    testutil::WriteAll(File("more.m3u8"), playlist);
    FWatcher.Seen.clear();
    FWatcher.Expect(TModalWatcher::Choose(File("more.m3u8")));
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    Click(FEditor->btnImport);
    ASSERT_TRUE(Answered());
    ASSERT_EQ(FWatcher.Seen.size(), 1) << FWatcher.Seen.join(QLatin1Char('\n')).toStdString();
    for (const char* line : {"第 6 行", "第 7 行", "第 9 行", "第 13 行"})
        EXPECT_TRUE(FWatcher.Seen[0].contains(U(line))) << line << FWatcher.Seen[0].toStdString();
    EXPECT_TRUE(FWatcher.Seen[0].contains(U("4 行没有导入")));
    ASSERT_EQ(Model()->Count(), 8);
    // The group from the playlist becomes the area, while city and kind come from the panel.
    // Imported rows get no alternates and are numbered on from 3.
    EXPECT_EQ(Row(3), (QStringList{"3", U("一台"), "http://h/1", U("华北"), U("导入"), "2", "", "", ""}));
    EXPECT_EQ(Row(4).mid(0, 4), (QStringList{"4", U("二台"), "mms://h/2", U("华东")}));
    // An address with no EXTINF line before it takes the address as its name and the panel's area.
    EXPECT_EQ(Row(5).mid(0, 4), (QStringList{"5", "http://h/plain", "http://h/plain", U("其他")}));
    EXPECT_EQ(Row(6).mid(0, 3), (QStringList{"6", U("国标"), "http://h/11"}));
    EXPECT_EQ(Row(7).mid(0, 3), (QStringList{"7", "http://h/14", "http://h/14"}));

    // A playlist in the Chinese code page reads as such.
    testutil::WriteAll(File("gbk.m3u"),
                       G("#EXTM3U\r\n#EXTINF:-1 group-title=\"体育\",足球台\r\nhttp://h/ball\r\n"));
    FWatcher.Seen.clear();
    FWatcher.Expect(TModalWatcher::Choose(File("gbk.m3u")));
    Click(FEditor->btnImport);
    ASSERT_TRUE(Answered());
    EXPECT_TRUE(FWatcher.Seen.isEmpty());
    EXPECT_EQ(Row(8).mid(1, 3), (QStringList{U("足球台"), "http://h/ball", U("体育")}));
}

// A playlist's guide addresses join the player's guide sources (once), and its tvg-ids are
// noted by the channels' addresses, as the catalogue tool does.
TEST_F(EditorTest, PlaylistImportNotesTheGuideAddressesAndTvgIds) {
    WriteUser({Rec(0, "一台", "http://h/1")});
    // The existing guide source differs from the playlist's second address only in case.
    testutil::WriteAll(File("config.sys"), "[Channel]\r\nreadnew=1\r\n[guide]\r\nsource1=http://g/B.xml\r\n");
    testutil::WriteAll(File("guide.m3u"), "#EXTM3U x-tvg-url=\"http://g/a.xml.gz, http://g/b.xml\"\n"
                                          "#EXTINF:-1 tvg-id=\"cctv1.cn\",CCTV-1\nhttp://x/c1?a=1\n"
                                          "#EXTINF:-1,无标识\nhttp://x/c2\n"
                                          "#EXTINF:-1 tvg-id=\"翡翠台\",TVB\nhttp://x/c3\n");
    Open();
    // The same playlist is imported twice, so the table gets its 3 entries twice, 1 + 6 = 7 rows,
    // while the guide sources and ids are noted only once.
    for (int round = 0; round < 2; ++round) {
        FWatcher.Expect(TModalWatcher::Choose(File("guide.m3u")));
        Click(FEditor->btnImport);
        ASSERT_TRUE(Answered());
    }
    EXPECT_EQ(Model()->Count(), 7);
    // The second guide address matches the existing source without regard to case, so only the
    // first is added, as source2.
    EXPECT_EQ(testutil::ReadAll(File("config.sys")),
              "[Channel]\r\nreadnew=1\r\n[guide]\r\nsource1=http://g/B.xml\r\nsource2=http://g/a.xml.gz\r\n");
    // One line per entry with an id: address, a tab, then the id in GBK. The entry without an id
    // is left out.
    EXPECT_EQ(testutil::ReadAll(File("tvgid.txt")),
              "http://x/c1?a=1\tcctv1.cn\nhttp://x/c3\t" + G("翡翠台") + "\n");
}

TEST_F(EditorTest, AFileThatIsNoPlaylistIsRefusedWhole) {
    WriteUser({Rec(0, "一台", "http://h/1")});
    Open();
    // 200 KiB of bytes from a fixed seed, so every run reads the same file.
    std::string noise(200 * 1024, '\0');
    std::mt19937 random(24);
    for (char& c : noise)
        c = static_cast<char>(random() & 0xFF);
    struct TCase {
        const char* What;
        std::string Bytes;
        const char* Shown; // a reason the message names, in Chinese
    } cases[] = {
        {"random bytes", noise, "不是有效的 UTF-8 文字"},
        {"a header and no entry", "#EXTM3U\n#EXTINF:-1,only a name\n", "#EXTINF 之后没有网址"},
        {"no header, mostly bad lines", "http://h/a\n\xFF\xFE\n\xFF\xFD\n#EXTINF:-1,x\n",
         "不是有效的 UTF-8 文字"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        testutil::WriteAll(File("bad.m3u"), c.Bytes);
        FWatcher.Seen.clear();
        FWatcher.Expect(TModalWatcher::Choose(File("bad.m3u")));
        FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
        Click(FEditor->btnImport);
        ASSERT_TRUE(Answered());
        ASSERT_EQ(FWatcher.Seen.size(), 1);
        const QString& seen = FWatcher.Seen[0];
        // The message always begins with the application's title and the words refusing the file,
        // and then names the reason for that case.
        EXPECT_TRUE(seen.startsWith(U("Kelvane软件-Telvora(Zorvant)|这个文件不是播放列表")))
            << seen.toStdString();
        EXPECT_TRUE(seen.contains(U(c.Shown))) << seen.toStdString();
        // A refused file adds nothing and is not a change.
        EXPECT_EQ(Column(1), QStringList{U("一台")});
        EXPECT_FALSE(FEditor->FModified);
    }
    // A header and one good entry among bad lines is a playlist: the entry comes in.
    testutil::WriteAll(File("bad.m3u"), "#EXTM3U\n\xFF\xFE\n\xFF\xFD\nhttp://h/good\n");
    FWatcher.Seen.clear();
    FWatcher.Expect(TModalWatcher::Choose(File("bad.m3u")));
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    Click(FEditor->btnImport);
    ASSERT_TRUE(Answered());
    EXPECT_EQ(Column(2), (QStringList{"http://h/1", "http://h/good"}));
    EXPECT_TRUE(FEditor->FModified);
}

// Reasons in English from the libraries are shown in Chinese with their numbers and paths kept.
// The strerror texts are taken at run time, so the cases match the wording of the C library in
// use. A path in GBK comes out as Chinese text.
TEST(EditorReasons, TheLibrariesReasonsAreShownInChinese) {
    const struct {
        std::string English;
        const char* Chinese;
    } cases[] = {
        {"list.m3u:3: name is 300 bytes in GBK; at most 251 fit",
         "list.m3u:3: 名称有 300 个字节(GBK)，最多只能存 251 个字节"},
        {"group-title is 24 bytes in GBK; at most 20 fit (10 Chinese characters)",
         "分组有 24 个字节(GBK)，最多只能存 20 个字节(10 个汉字)"},
        {"invalid UTF-8", "不是有效的 UTF-8 文字"},
        {"/d/user.tvc: cannot write: " + std::string(std::strerror(ENOSPC)),
         "/d/user.tvc: 不能写入: 磁盘空间不足"},
        {"cannot create a temporary file in /d/x/: " + std::string(std::strerror(EACCES)),
         "不能在 /d/x/ 中建立临时文件: 没有访问权限"},
        {"cannot replace /d/b.tv: " + std::string(std::strerror(EROFS)), "不能替换 /d/b.tv: 磁盘是只读的"},
        {G("/d/频道.tv: cannot open: ") + std::strerror(ENOENT), "/d/频道.tv: 不能打开: 文件或文件夹不存在"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(uitext::Reason(c.English), U(c.Chinese)) << c.English;
}

// ---------------------------------------------------------------------------------------
// Failing writes and reads

TEST_F(EditorTest, AFailedSaveKeepsTheOldFileTheEditsAndTheWindow) {
    WriteUser({Rec(0, "一台", "http://h/1")});
    const std::string before = testutil::ReadAll(File("user.tvc"));
    Open();
    Enter("新台", "http://h/new", "华北", "北京");
    Click(FEditor->Button3);
    // Without this, a test run as root would write to the read-only folder anyway.
    TNoPermissionOverride asUser;
    // Read and search only: the catalogue can be neither replaced nor written beside.
    std::filesystem::permissions(FDir.path(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::replace);
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    Click(FEditor->btnSave);
    ASSERT_TRUE(Answered());
    ASSERT_EQ(FWatcher.Seen.size(), 1);
    // The message names the file and is not the saved message, and the rows still count as
    // changed.
    EXPECT_FALSE(FWatcher.Seen[0].contains(U("频道内容已经保存!")));
    EXPECT_TRUE(FWatcher.Seen[0].contains("user.tvc")) << FWatcher.Seen[0].toStdString();
    EXPECT_TRUE(FEditor->FModified);

    // Closing with OK: the error, and the window stays with its rows.
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    FEditor->close();
    ASSERT_TRUE(Answered());
    // A save that fails on closing leaves the window open with both rows, and the file keeps its
    // old bytes.
    EXPECT_TRUE(FEditor->isVisible());
    EXPECT_EQ(Model()->Count(), 2);
    ASSERT_EQ(FWatcher.Seen.size(), 3);
    EXPECT_EQ(FWatcher.Seen[1], kAskSave);
    EXPECT_TRUE(FWatcher.Seen[2].contains("user.tvc")) << FWatcher.Seen[2].toStdString();
    EXPECT_EQ(testutil::ReadAll(File("user.tvc")), before);

    // An export into a folder that cannot be written: the error, the table as it was.
    FWatcher.Expect(TModalWatcher::Choose(File("backup.tv")));
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    Click(FEditor->btnExport);
    ASSERT_TRUE(Answered());
    EXPECT_TRUE(FWatcher.Seen.last().contains("backup.tv")) << FWatcher.Seen.last().toStdString();
    // A failed export leaves no backup file behind.
    EXPECT_FALSE(std::filesystem::exists(File("backup.tv")));

    // Once writing is possible again, closing saves both rows.
    std::filesystem::permissions(FDir.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    EXPECT_TRUE(Close());
    EXPECT_EQ(ReadUser().size(), 2u);
}

TEST_F(EditorTest, ACatalogueThatCannotBeReadIsReported) {
    WriteUser({Rec(0, "一台", "http://h/1")});
    TNoPermissionOverride asUser;
    std::filesystem::permissions(File("user.tvc"), std::filesystem::perms::none,
                                 std::filesystem::perm_options::replace);
    // Queued before Open, because the error appears while Open waits for loading to end, and the
    // watcher answers it during that wait.
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    Open();
    ASSERT_TRUE(Answered());
    ASSERT_EQ(FWatcher.Seen.size(), 1);
    EXPECT_TRUE(FWatcher.Seen[0].contains("user.tvc")) << FWatcher.Seen[0].toStdString();
    EXPECT_EQ(Model()->Count(), 0);
    // The enabled toolbar shows that loading ended despite the failure, with an empty table.
    EXPECT_TRUE(FEditor->ToolBar1->isEnabled());
}

TEST_F(EditorTest, AnImportThatCannotBeReadLeavesTheTable) {
    WriteUser({Rec(0, "一台", "http://h/1")});
    Open();
    // One file of each kind, both made unreadable in the loop below.
    TUserNetMedia().WriteAllRecords({Rec(0, "备份台", "http://h/b")}, File("locked.tv"));
    testutil::WriteAll(File("locked.m3u"), "#EXTM3U\nhttp://h/x\n");
    TNoPermissionOverride asUser;
    for (const char* name : {"locked.tv", "locked.m3u"}) {
        SCOPED_TRACE(name);
        std::filesystem::permissions(File(name), std::filesystem::perms::none,
                                     std::filesystem::perm_options::replace);
        FWatcher.Seen.clear();
        FWatcher.Expect(TModalWatcher::Choose(File(name)));
        FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
        Click(FEditor->btnImport);
        ASSERT_TRUE(Answered());
        ASSERT_EQ(FWatcher.Seen.size(), 1);
        EXPECT_TRUE(FWatcher.Seen[0].contains(QString::fromLatin1(name))) << FWatcher.Seen[0].toStdString();
        // Either failure names its file and leaves the table as it was.
        EXPECT_EQ(Column(1), QStringList{U("一台")});
    }
}

// ---------------------------------------------------------------------------------------
// From the player

TEST_F(EditorTest, PlayerTreeShowsTheSavedChannelAfterTheEditorCloses) {
    playerfixture::PlayerFolder folder;
    TUserNetMedia().WriteAllRecords({Rec(0, "用户台", "[webtv]http://127.0.0.1:9/u")},
                                    folder.File("user.tvc"));
    // Counts the times the player's channel tree is loaded; the first load comes from showing the
    // player.
    int loads = 0;
    TfrmChannel player(std::string(), folder.Folder());
    QObject::connect(&player, &TfrmChannel::ChannelTreeLoaded, [&] { ++loads; });
    player.show();
    ASSERT_TRUE(WaitFor([&] { return loads == 1; }, 10000));

    // The editor runs modally from the player. Its close raises the save question inside this
    // step, and the watcher answers it with the two OK steps queued next, because the question is
    // a different widget from the one being acted on.
    FWatcher.Expect(TModalWatcher::InEditor([](TfrmEditor* e) {
        EXPECT_EQ(e->Model()->Count(), 1);
        EXPECT_TRUE(e->isModal());
        SetText(e->edtChanCaption, U("新增台"));
        SetText(e->edtURL, "[webtv]http://127.0.0.1:9/new");
        SetText(e->cbxArea, U("华南"));
        SetText(e->cbxCity, U("广州"));
        Click(e->Button3);
        e->close();
    }));
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    FWatcher.Expect(TModalWatcher::Press(QMessageBox::Ok));
    Click(player.btnEditor);
    ASSERT_TRUE(Answered());
    EXPECT_EQ(WithApp(FWatcher.Seen), (QStringList{kAskSave, kSavedAll}));
    // The tree is loaded again once the editor has closed.
    ASSERT_TRUE(WaitFor([&] { return loads == 2; }, 10000));

    // The tree holds the new channel under its area and city.
    QAbstractItemModel* tree = player.tvChannel->model();
    // Searches the whole tree depth first for the first item showing the text.
    std::function<QModelIndex(const QModelIndex&, const QString&)> find = [&](const QModelIndex& parent,
                                                                              const QString& text) {
        for (int r = 0; r < tree->rowCount(parent); ++r) {
            const QModelIndex i = tree->index(r, 0, parent);
            if (tree->data(i).toString() == text) return i;
            if (const QModelIndex inner = find(i, text); inner.isValid()) return inner;
        }
        return QModelIndex();
    };
    // The new channel is shown under the label "B1)新增台", with its city as parent and its area
    // above that.
    const QModelIndex channel = find(QModelIndex(), U("B1)新增台"));
    ASSERT_TRUE(channel.isValid());
    EXPECT_EQ(tree->data(channel.parent()).toString(), U("广州"));
    EXPECT_EQ(tree->data(channel.parent().parent()).toString(), U("华南"));

    // The menu item "收藏夹" opens it too.
    FWatcher.Expect(TModalWatcher::InEditor([](TfrmEditor* e) { e->close(); }));
    // The menu action is looked up by its object name.
    QAction* n33 = player.findChild<QAction*>(QStringLiteral("N33"));
    ASSERT_NE(n33, nullptr);
    n33->trigger();
    EXPECT_TRUE(Answered());
    // The tree is loaded again after this editor closes too, even though nothing was changed.
    EXPECT_TRUE(WaitFor([&] { return loads == 3; }, 10000));
    player.close();
}
