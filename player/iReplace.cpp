/*
 * A replace dialog over the channel editor's rows: the user picks one column from the model's
 * headers. Text in that column is replaced either in part (the first match in each cell, found on
 * GBK character boundaries) or as a whole (cells whose trimmed text equals the search text). The
 * search and replacement texts are taken from the edits as GBK, both trimmed. Any change marks the
 * editor modified, and the dialog deletes itself when closed.
 */
#include "player/iReplace.h"

#include "platform/sysutils.h"
#include "player/editor.h"
#include "player/uitext.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

using uitext::ToGbk;
using uitext::U;

namespace {

// Position of the first occurrence of `part` in the GBK text that starts on a character
// boundary (never inside a double-byte character), or npos. Case as written.
std::size_t FindGbkText(std::string_view text, std::string_view part) {
    // An empty search text never matches, so part mode with nothing to find changes no cell.
    if (part.empty() || part.size() > text.size()) return std::string_view::npos;
    for (std::size_t i = 0; i + part.size() <= text.size();) {
        if (text.compare(i, part.size(), part) == 0) return i;
        // A lead byte steps over its trail byte. In a cell holding one double-byte character
        // followed by "ab", matches are tried at 0 and 2, never at 1. A lead byte in the last
        // position steps by one.
        i += sysutils::IsGbkLead(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
    }
    return std::string_view::npos;
}

} // namespace

TfrmReplace::TfrmReplace(TfrmEditor* editor) : QDialog(editor), FEditor(editor) {
    setObjectName(QStringLiteral("frmReplace"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(U("替换"));

    auto* grid = new QGridLayout(this);
    edtFind = new QLineEdit(this);
    edtFind->setObjectName(QStringLiteral("edtFind"));
    edtReplace = new QLineEdit(this);
    edtReplace->setObjectName(QStringLiteral("edtReplace"));
    cbxType = new QComboBox(this);
    cbxType->setObjectName(QStringLiteral("cbxType"));
    chkChild = new QRadioButton(U("模糊匹配"), this);
    chkChild->setObjectName(QStringLiteral("chkChild"));
    chkWhole = new QRadioButton(U("精确匹配"), this);
    chkWhole->setObjectName(QStringLiteral("chkWhole"));
    chkWhole->setChecked(true);
    btnStart = new QPushButton(U("开始替代"), this);
    btnStart->setObjectName(QStringLiteral("btnStart"));
    Button1 = new QPushButton(U("退出"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    for (QPushButton* b : {btnStart, Button1})
        b->setAutoDefault(false);

    grid->addWidget(new QLabel(U("查找"), this), 0, 0);
    grid->addWidget(edtFind, 0, 1, 1, 2);
    grid->addWidget(new QLabel(U("替换"), this), 1, 0);
    grid->addWidget(edtReplace, 1, 1, 1, 2);
    grid->addWidget(new QLabel(U("栏目"), this), 2, 0);
    grid->addWidget(cbxType, 2, 1, 1, 2);
    grid->addWidget(chkChild, 3, 1);
    grid->addWidget(chkWhole, 3, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnStart);
    buttons->addWidget(Button1);
    grid->addLayout(buttons, 4, 0, 1, 3);

    connect(btnStart, &QPushButton::clicked, this, &TfrmReplace::btnStartClick);
    connect(Button1, &QPushButton::clicked, this, &TfrmReplace::Button1Click);
    FormCreate();
}

void TfrmReplace::FormCreate() {
    const QAbstractItemModel* model = FEditor->Model();
    // The combo entries follow the model's column order, so the chosen index is the model column
    // used by btnStartClick.
    for (int c = 0; c < model->columnCount(); ++c)
        cbxType->addItem(model->headerData(c, Qt::Horizontal).toString());
    cbxType->setCurrentIndex(0);
}

void TfrmReplace::btnStartClick() {
    const int column = cbxType->currentIndex();
    const std::string find = sysutils::Trim(ToGbk(edtFind->text()));
    const std::string replace = sysutils::Trim(ToGbk(edtReplace->text()));
    TChannelRowsModel* model = FEditor->Model();
    // With no column (an empty header list) or no rows, there is nothing to replace.
    if (column < 0 || model->Count() == 0) return;
    const bool part = chkChild->isChecked();
    // The lambda returns true for each row it changed.
    const bool changed = model->ForEachRow([&](TChannelRow& row) {
        const std::string_view v = row.Text(column);
        if (part) {
            const std::size_t at = FindGbkText(v, find);
            if (at == std::string::npos) return false;
            // Only the first match in a cell is replaced.
            std::string changed(v);
            changed.replace(at, find.size(), replace);
            row.SetText(column, changed);
            return true;
        }
        // Whole match compares the trimmed cell, and then the whole cell, surrounding blanks
        // included, becomes the replacement. An empty search text therefore matches every blank
        // cell.
        if (sysutils::TrimView(v) != find) return false;
        row.SetText(column, replace);
        return true;
    });
    // The replaced texts are the editor's changes, to be saved like any other.
    if (changed) FEditor->FModified = true;
}

void TfrmReplace::Button1Click() {
    // The dialog has WA_DeleteOnClose set, so closing it also deletes it.
    close();
}
