/*
 * Keeps the preset file as a flat array of fixed-size records, copied byte for byte into and out
 * of TNetMediaRec, and builds the small dialog that asks for a channel's button number. Store
 * reads every record, changes or appends one and writes the whole array back, so the other records
 * keep their positions. The dialog's number field is checked key by key through the dialog's own
 * eventFilter.
 */
#include "player/presetCh.h"

#include "platform/atomicfile.h"
#include "player/uitext.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

using uitext::U;

// Being a QPointer, it turns null once the dialog is deleted, which lets the next store make a new
// one.
QPointer<TfrmPreset> frmPreset;

// ---------------------------------------------------------------------------------------
// The file

namespace presets {

namespace {

// Any path that stat can reach counts, a directory too.
bool Exists(const std::string& fileName) {
    struct stat st {};
    return ::stat(fileName.c_str(), &st) == 0;
}

std::string ReadBytes(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    // The message comes from errno as the failed open left it.
    if (!in) throw EInOutError(fileName, std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw EInOutError(fileName, "read error");
    return bytes;
}

} // namespace

int RecordCount(const std::string& fileName) {
    struct stat st {};
    // A stat failure gives -1 without throwing; a path that exists but is not a regular file
    // throws.
    if (::stat(fileName.c_str(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) throw EInOutError(fileName, "not a file");
    // Integer division drops a trailing partial record: bytes for 2.5 records count as 2.
    return static_cast<int>(st.st_size / static_cast<off_t>(kRecordSize));
}

std::vector<TNetMediaRec> ReadAll(const std::string& fileName) {
    std::vector<TNetMediaRec> records;
    if (!Exists(fileName)) return records;
    const std::string bytes = ReadBytes(fileName);
    // The same rounding down: only whole records are copied and a short tail of bytes is ignored.
    records.resize(bytes.size() / kRecordSize);
    if (!records.empty()) std::memcpy(static_cast<void*>(records.data()), bytes.data(), records.size() * kRecordSize);
    return records;
}

void CreateIfMissing(const std::string& fileName) {
    if (Exists(fileName)) return;
    std::string error;
    if (!atomicfile::WriteFile(fileName, std::string_view(), &error)) throw EInOutError(fileName, error);
}

void Store(const std::string& fileName, int index, const TNetMediaRec& rec) {
    std::vector<TNetMediaRec> records = ReadAll(fileName);
    // An index past the end is not padded: with 3 records, index 9 is appended as record 3, so it
    // lands under button 4.
    if (index >= 0 && static_cast<std::size_t>(index) < records.size())
        records[static_cast<std::size_t>(index)] = rec;
    else
        records.push_back(rec);
    // The records go out as raw bytes in memory order, the layout that ReadAll's memcpy reads
    // back.
    const std::string_view bytes(reinterpret_cast<const char*>(records.data()), records.size() * kRecordSize);
    std::string error;
    if (!atomicfile::WriteFile(fileName, bytes, &error)) throw EInOutError(fileName, error);
}

} // namespace presets

// ---------------------------------------------------------------------------------------
// The dialog

TfrmPreset::TfrmPreset(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmPreset"));
    setWindowTitle(U("频道预设"));
    setFixedSize(296, 108);

    Label1 = new QLabel(U("频道名称"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    edtChName = new QLineEdit(this);
    edtChName->setObjectName(QStringLiteral("edtChName"));
    Label2 = new QLabel(U("预制按钮"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    edtNum = new QLineEdit(QStringLiteral("1"), this);
    edtNum->setObjectName(QStringLiteral("edtNum"));
    edtNum->installEventFilter(this);
    btnOK = new QPushButton(U("确定"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    // As the default button, it accepts the dialog when Enter is pressed in either field.
    btnOK->setDefault(true);
    Button1 = new QPushButton(U("取消"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);

    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(8, 6, 8, 6);
    auto* name = new QHBoxLayout;
    name->addWidget(Label1);
    name->addWidget(edtChName, 1);
    auto* number = new QHBoxLayout;
    number->addWidget(Label2);
    number->addWidget(edtNum, 1);
    number->addWidget(btnOK);
    number->addWidget(Button1);
    rows->addLayout(name);
    rows->addLayout(number);
}

bool TfrmPreset::eventFilter(QObject* watched, QEvent* event) {
    // The number edit takes typed digits only; every other typed character, Backspace too, is
    // dropped. Delete, the cursor keys, typing over a selection, and Enter and Escape for the
    // dialog's buttons still work.
    if (watched == edtNum && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Delete:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return false; // editing and the dialog's own keys
        default:
            break;
        }
        if (key->key() == Qt::Key_Backspace) return true;
        const QString text = key->text();
        // Keys without text, such as the arrow keys and Home, reach the edit untouched.
        if (text.isEmpty()) return false;
        // Every character of the text must be a digit, so an input of several characters is
        // dropped whole when any one of them is not.
        for (const QChar c : text)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return true;
        return false;
    }
    return QDialog::eventFilter(watched, event);
}
