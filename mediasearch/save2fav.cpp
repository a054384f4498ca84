/*
 * The dialog that stores one search result in the user's catalogue file. ShowSaveToFav creates the
 * dialog when none exists, calls Prepare to fill the fields, runs it modally and then deletes it.
 * The constructor builds the widgets and ends in FormCreate, which loads the group lists from
 * "Area.dat" and "City.dat". btnSeekSameClick adds any newly typed group names to the lists,
 * builds a record from the fields and writes it, asking first when a matching record exists. Every
 * close goes through done, which writes both lists back, so group names typed during one use are
 * there the next time.
 */
#include "mediasearch/save2fav.h"

#include "catalogue/grouplist.h"
#include "platform/codec.h"
#include "platform/sysutils.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

// Null after each ShowSaveToFav call, which deletes it; the next call creates a fresh dialog, and
// that dialog rereads the group lists.
TfrmSaveToFav* frmSaveToFav = nullptr;

namespace {

// The catalogue and the group files hold GBK bytes while the widgets hold QString. These helpers
// convert at that boundary.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }
QString FromGbk(std::string_view gbk) { return QString::fromStdString(codec::GbkToUtf8(gbk)); }
std::string ToGbk(const QString& text) { return codec::Utf8ToGbk(text.toStdString()); }
// Trims the GBK bytes after conversion, so every field ends up in a record already encoded and
// trimmed.
std::string Trimmed(const QString& text) { return sysutils::Trim(ToGbk(text)); }

// Sorted lists: Latin letters without regard to case, then the GBK bytes as they stand.
bool Before(const QString& a, const QString& b) {
    // Both sides are encoded and lowercased on every call, so sorting a long list costs one
    // conversion per comparison. Example: "apple" sorts before "Banana" because "apple" <
    // "banana".
    return sysutils::LowerCase(ToGbk(a)) < sysutils::LowerCase(ToGbk(b));
}

// Linear insertion that keeps a sorted list sorted: it stops at the first entry not before
// `entry`, so a new entry goes ahead of any equal entries already there.
void InsertSorted(QComboBox* list, const QString& entry) {
    int at = 0;
    while (at < list->count() && Before(list->itemText(at), entry))
        ++at;
    list->insertItem(at, entry);
}

// When the file cannot be read the list keeps its current entries, such as the built-in areas of
// cbxArea. Blank lines are skipped, but other lines go in untrimmed.
void LoadList(QComboBox* list, const std::string& fileName) {
    std::vector<std::string> lines;
    if (!grouplist::Read(fileName, lines)) return;
    // Clearing only after a successful read means that a readable file replaces the built-in
    // entries completely.
    list->clear();
    for (const std::string& line : lines)
        if (!sysutils::Trim(line).empty()) InsertSorted(list, FromGbk(line));
}

// Writes every entry in its list order, so the file stays sorted for the next LoadList.
void SaveList(const QComboBox* list, const std::string& fileName) {
    std::vector<std::string> entries;
    for (int i = 0; i < list->count(); ++i)
        entries.push_back(ToGbk(list->itemText(i)));
    grouplist::Write(fileName, entries);
}

// The catalogue object of the user's file at `fileName`.
void PointAt(TNetMediaClass& media, const std::string& fileName) {
    // Path becomes the directory part including its slash, e.g. "/data/u/user.tvc" gives
    // "/data/u/". A name without a slash gives an empty Path.
    const std::size_t slash = fileName.rfind('/');
    media.Path = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

} // namespace

TfrmSaveToFav::TfrmSaveToFav(const progfiles::TProgramFiles& files, QWidget* parent)
    : QDialog(parent), FFiles(files) {
    setObjectName(QStringLiteral("frmSaveToFav"));
    setWindowTitle(U("加入收藏夹"));
    auto* grid = new QGridLayout(this);
    const auto label = [&](const char* text, int row) { grid->addWidget(new QLabel(U(text), this), row, 0); };
    const auto edit = [&](const char* name, const char* text, int row) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setMinimumWidth(320);
        label(text, row);
        grid->addWidget(e, row, 1, 1, 2);
        return e;
    };
    cbxKind = new QComboBox(this);
    cbxKind->setObjectName(QStringLiteral("cbxKind"));
    // The position in this list is the record's Kind: BuildRecord stores currentIndex, and
    // ShowRecord and Prepare select by that number. Reordering these entries therefore changes the
    // meaning of stored records.
    for (const char* k : {"电视", "广播", "电影", "音乐", "娱乐", "教学", "游戏"})
        cbxKind->addItem(U(k));
    label("收藏类别", 0);
    grid->addWidget(cbxKind, 0, 1);
    cbxArea = new QComboBox(this);
    cbxArea->setObjectName(QStringLiteral("cbxArea"));
    cbxCity = new QComboBox(this);
    cbxCity->setObjectName(QStringLiteral("cbxCity"));
    // Both group boxes are editable without automatic insertion. The event filter on the box, its
    // line edit and its popup view handles Enter and drop-down itself and adds the text through
    // AddGroupName.
    for (QComboBox* c : {cbxArea, cbxCity}) {
        c->setEditable(true);
        c->setInsertPolicy(QComboBox::NoInsert);
        c->setCompleter(nullptr); // no automatic completion
        c->installEventFilter(this);
        c->lineEdit()->installEventFilter(this);
        c->view()->installEventFilter(this);
    }
    // Built-in areas, inserted sorted. They stay only when "Area.dat" cannot be read.
    for (const char* a : {"北美", "南美", "欧洲", "其他地区", "亚洲", "中国港澳台地区", "中国内地"})
        InsertSorted(cbxArea, U(a));
    label("视听分类", 1);
    grid->addWidget(cbxArea, 1, 1);
    grid->addWidget(cbxCity, 1, 2);
    edtChanCaption = edit("edtChanCaption", "收藏名称", 2);
    edtURL = edit("edtURL", "收藏网址(主)", 3);
    edtURL0 = edit("edtURL0", "备用网址(一)", 4);
    edtURL1 = edit("edtURL1", "备用网址(二)", 5);
    edtURL2 = edit("edtURL2", "备用网址(三)", 6);
    auto* buttons = new QHBoxLayout;
    btnSeekSame = new QPushButton(U("加入收藏夹"), this);
    btnSeekSame->setObjectName(QStringLiteral("btnSeekSame"));
    // With autoDefault off on both buttons, Enter in a field never clicks a button; only the
    // explicit clicks store or cancel.
    btnSeekSame->setAutoDefault(false);
    Button2 = new QPushButton(U("取消"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(btnSeekSame);
    buttons->addWidget(Button2);
    grid->addLayout(buttons, 7, 0, 1, 3);
    Panel1 = new QLabel(U("视听收藏"), this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::StyledPanel);
    grid->addWidget(Panel1, 8, 0, 1, 3);
    // The dialog keeps the size its layout asks for and cannot be resized.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    connect(btnSeekSame, &QPushButton::clicked, this, &TfrmSaveToFav::btnSeekSameClick);
    connect(Button2, &QPushButton::clicked, this, &TfrmSaveToFav::Button2Click);
    // Runs only after every widget exists, because it fills and selects in the combo boxes.
    FormCreate();
}

void TfrmSaveToFav::FormCreate() {
    LoadList(cbxArea, FFiles.Read("Area.dat"));
    LoadList(cbxCity, FFiles.Read("City.dat"));
    cbxKind->setCurrentIndex(0);
    // Selecting entry 0 puts its text into the editable box; Prepare then overrides that text with
    // its own defaults.
    for (QComboBox* c : {cbxArea, cbxCity})
        if (c->count() > 0) c->setCurrentIndex(0);
}

void TfrmSaveToFav::AddGroupName(QComboBox* list) {
    const QString text = list->currentText().trimmed();
    // MatchFixedString compares without regard to case, so typing "Asia" adds nothing when "asia"
    // is already listed. Empty or blank text is ignored.
    if (text.isEmpty() || list->findText(text, Qt::MatchFixedString) >= 0) return;
    const QString typed = list->currentText();
    // The trimmed text goes into the list, but the edit text is restored to exactly what was
    // typed, because an insertion can change the current item and with it the edit text.
    InsertSorted(list, text);
    list->setEditText(typed);
}

void TfrmSaveToFav::cbxAreaDropDown(QComboBox* list) { AddGroupName(list); }
void TfrmSaveToFav::cbxAreaKeyPress(QComboBox* list) { AddGroupName(list); }

bool TfrmSaveToFav::eventFilter(QObject* watched, QEvent* event) {
    for (QComboBox* list : {cbxArea, cbxCity}) {
        // Skips a box not yet created, in case an event arrives while the constructor is still
        // running.
        if (!list) continue;
        const bool mine = watched == list || watched == list->lineEdit();
        if (mine && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // Enter is consumed: the typed group name is added, and the combo box and dialog
                // never see the key.
                cbxAreaKeyPress(list);
                return true;
            }
        }
        // The popup view showing means the drop-down list is opening; the typed name is added
        // first so it appears in that list. This event is not consumed.
        if (watched == list->view() && event->type() == QEvent::Show) cbxAreaDropDown(list);
    }
    return QDialog::eventFilter(watched, event);
}

TNetMediaRec TfrmSaveToFav::BuildRecord() const {
    TNetMediaRec rec;
    rec.No = 0;
    rec.ChanCaption = Trimmed(edtChanCaption->text());
    rec.URL = Trimmed(edtURL->text());
    rec.URL0 = Trimmed(edtURL0->text());
    rec.URL1 = Trimmed(edtURL1->text());
    rec.URL2 = Trimmed(edtURL2->text());
    // currentIndex is -1 when nothing is selected; the record then gets Kind 0.
    rec.Kind = std::max(0, cbxKind->currentIndex());
    rec.Area = Trimmed(cbxArea->currentText());
    rec.City = Trimmed(cbxCity->currentText());
    return rec;
}

void TfrmSaveToFav::ShowRecord(const TNetMediaRec& rec) {
    edtChanCaption->setText(FromGbk(rec.ChanCaption.view()));
    edtURL->setText(FromGbk(rec.URL.view()));
    edtURL0->setText(FromGbk(rec.URL0.view()));
    edtURL1->setText(FromGbk(rec.URL1.view()));
    edtURL2->setText(FromGbk(rec.URL2.view()));
    cbxArea->setEditText(FromGbk(rec.Area.view()));
    cbxCity->setEditText(FromGbk(rec.City.view()));
    // Keeps a stored Kind within the list, e.g. Kind 9 with seven entries selects index 6.
    cbxKind->setCurrentIndex(std::clamp(rec.Kind, 0, cbxKind->count() - 1));
}

void TfrmSaveToFav::Prepare(const std::string& name, const std::string& url, int kind) {
    cbxKind->setCurrentIndex(std::clamp(kind, 0, cbxKind->count() - 1));
    // Group names every prepared result starts with. ShowRecord replaces them when a stored match
    // is shown.
    cbxArea->setEditText(U("流行"));
    cbxCity->setEditText(U("搜歌"));
    edtChanCaption->setText(FromGbk(name));
    edtURL->setText(FromGbk(url));
    TNetMediaRec rec = BuildRecord();
    // The caption is emptied in the record passed to FindSame; when FindSame returns 0 or more,
    // the record as it stands after the call fills the fields.
    rec.ChanCaption = "";
    TUserNetMedia user;
    // Looks up the catalogue through the read path of the program files, whereas storing uses the
    // Modify path.
    PointAt(user, FFiles.Read("user.tvc"));
    try {
        if (user.FindSame(rec, true) >= 0) ShowRecord(rec);
    } catch (const std::exception& e) {
        // The result stays in the dialog; storing it reports the file's trouble again.
        QMessageBox::critical(this, windowTitle(), QString::fromLocal8Bit(e.what()));
    }
}

// Group names are added before the record is built, so names typed without Enter or drop-down are
// still saved by FormClose.
void TfrmSaveToFav::btnSeekSameClick() {
    AddGroupName(cbxCity);
    AddGroupName(cbxArea);
    TNetMediaRec rec = BuildRecord();
    TUserNetMedia user;
    PointAt(user, FFiles.Modify("user.tvc"));
    try {
        const int found = user.FindSame(rec, false);
        // On a match the address fields show the URLs of the record after FindSame, so the user
        // sees what would be written before confirming.
        if (found >= 0) {
            edtURL->setText(FromGbk(rec.URL.view()));
            edtURL0->setText(FromGbk(rec.URL0.view()));
            edtURL1->setText(FromGbk(rec.URL1.view()));
            edtURL2->setText(FromGbk(rec.URL2.view()));
            if (QMessageBox::warning(this, U("警告"), U("找到收藏夹内有相同的记录,是否更新?"),
                                     QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
                return;
        }
        // found is -1 when no match exists and is passed on as it is.
        user.WriteRecord(found, rec);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, windowTitle(), QString::fromLocal8Bit(e.what()));
        // After a failure the confirmation line keeps its previous text.
        return;
    }
    // Confirms the caption as shown in the field, not as the stored GBK bytes.
    Panel1->setText(U("已经收藏：") + edtChanCaption->text().trimmed());
}

// reject ends in done, so cancelling also saves the group lists.
void TfrmSaveToFav::Button2Click() { reject(); }

// Writes both lists through the Write paths, which may differ from the files they were read from.
void TfrmSaveToFav::FormClose() {
    SaveList(cbxArea, FFiles.Write("Area.dat"));
    SaveList(cbxCity, FFiles.Write("City.dat"));
}

void TfrmSaveToFav::done(int result) {
    // "取消" and the window frame's close both end here.
    FormClose();
    QDialog::done(result);
}

void ShowSaveToFav(const progfiles::TProgramFiles& files, QWidget* parent, const std::string& name,
                   const std::string& url, int kind) {
    // Reuses a dialog created at start; otherwise builds one with these files and parent.
    if (!frmSaveToFav) frmSaveToFav = new TfrmSaveToFav(files, parent);
    frmSaveToFav->Prepare(name, url, kind);
    frmSaveToFav->exec();
    // Deleting after every use means the next call rereads "Area.dat" and "City.dat", which done
    // has just written.
    delete frmSaveToFav;
    frmSaveToFav = nullptr;
}
