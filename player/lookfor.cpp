/*
 * Builds the channel finder dialog and refills its table on every edit. Each text change clears
 * the table, trims the query and converts it to GBK, then walks the player's channel tree. It
 * keeps every node whose text has a ')' and contains the query at a character boundary; the part
 * before ')' fills the number column and the part after it fills the name column. The watch button
 * and a double click on the table both go through btnWatchClick, which turns the number column
 * back into a catalogue entry, asks the player to play it and closes the dialog.
 */
#include "player/lookfor.h"

#include "player/channeltree.h"
#include "player/main.h"
#include "platform/sysutils.h"
#include "player/uitext.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using uitext::FromGbk;
using uitext::ToGbk;
using uitext::U;

namespace {

// Whether `part` occurs in the GBK text starting on a character boundary (never inside a
// double-byte character). Case as written.
bool ContainsGbk(std::string_view text, std::string_view part) {
    // An empty part, or one longer than the text, can never match, so the scan is skipped.
    if (part.empty() || part.size() > text.size()) return false;
    for (std::size_t i = 0; i + part.size() <= text.size();) {
        if (text.compare(i, part.size(), part) == 0) return true;
        // A byte of 0x81 or above with a byte after it starts a two-byte character, so the next
        // try skips both bytes. A part that begins with that character's second byte is therefore
        // never matched. A lone final byte advances by one.
        i += static_cast<unsigned char>(text[i]) >= 0x81 && i + 1 < text.size() ? 2 : 1;
    }
    return false;
}

} // namespace

TfrmSearch::TfrmSearch(TfrmChannel* player)
    : QDialog(player, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint),
      FPlayer(player) {
    setObjectName(QStringLiteral("frmSearch"));
    // With WA_DeleteOnClose, every path that closes the dialog also frees it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(U("频道搜索"));
    setFixedSize(274, 229);

    Label1 = new QLabel(U("输入频道名称的一部分,如\"体\"可列出所有体育频道:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    edtSearch = new QLineEdit(this);
    edtSearch->setObjectName(QStringLiteral("edtSearch"));
    btnWatch = new QPushButton(U("观看"), this);
    btnWatch->setObjectName(QStringLiteral("btnWatch"));
    btnWatch->setToolTip(U("观看选定频道"));
    lvSearch = new QTreeWidget(this);
    lvSearch->setObjectName(QStringLiteral("lvSearch"));
    lvSearch->setColumnCount(2);
    lvSearch->setHeaderLabels({U("频道名称"), U("频道号")});
    lvSearch->setRootIsDecorated(false);
    lvSearch->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvSearch->setSelectionMode(QAbstractItemView::SingleSelection);
    lvSearch->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvSearch->header()->setSectionResizeMode(0, QHeaderView::Fixed);
    lvSearch->header()->resizeSection(0, 200);
    lvSearch->header()->setStretchLastSection(true);
    // Mouse events go to the viewport, not the tree itself, so the double click is caught there in
    // eventFilter.
    lvSearch->viewport()->installEventFilter(this);
    Label2 = new QLabel(U("双击频道名称,可播放选中的频道."), this);
    Label2->setObjectName(QStringLiteral("Label2"));

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(6, 6, 6, 6);
    col->setSpacing(4);
    col->addWidget(Label1);
    auto* row = new QHBoxLayout;
    row->addWidget(edtSearch, 1);
    row->addWidget(btnWatch);
    col->addLayout(row);
    col->addWidget(lvSearch, 1);
    col->addWidget(Label2);

    connect(edtSearch, &QLineEdit::textChanged, this, &TfrmSearch::edtSearchChange);
    connect(btnWatch, &QPushButton::clicked, this, &TfrmSearch::btnWatchClick);

    // Centred on the player window.
    const QRect p = player->frameGeometry();
    // The dialog is centred on the player's frame rather than on the screen.
    move(p.center() - QPoint(width() / 2, height() / 2));
}

void TfrmSearch::edtSearchChange() {
    lvSearch->clear();
    // Tree texts are GBK, so the query is converted before the comparison; an empty query leaves
    // the table empty.
    const std::string query(sysutils::TrimView(ToGbk(edtSearch->text())));
    const std::shared_ptr<const TChannelTreeData> tree = FPlayer->ChannelTree();
    // With no tree or an empty tree, the table stays cleared.
    if (!tree || tree->Count() == 0 || query.empty()) return;
    QList<QTreeWidgetItem*> rows;
    tree->Walk([&](int item) {
        const std::string_view text = sysutils::TrimView(tree->Text(item));
        const std::size_t close = text.find(')');
        // Nodes without a ')' are skipped. For a text "12)News", the number column gets "12" and
        // the name column gets "News".
        if (close == std::string_view::npos || !ContainsGbk(text, query)) return;
        auto* row = new QTreeWidgetItem;
        row->setText(0, FromGbk(std::string(text.substr(close + 1))));
        row->setText(1, FromGbk(std::string(text.substr(0, close))));
        rows.append(row);
    });
    // The rows are gathered during the walk and added in one call.
    lvSearch->addTopLevelItems(rows);
}

void TfrmSearch::btnWatchClick() {
    // Only a row that is both current and selected counts, so a clearSelection before this call
    // makes it play nothing.
    if (QTreeWidgetItem* row = lvSearch->currentItem(); row && row->isSelected()) {
        std::string key(sysutils::TrimView(ToGbk(row->text(1))));
        const int kind = TfrmChannel::KindOfEntry(key);
        // A key that does not read as a number gives -1 and plays nothing; the dialog closes
        // either way.
        const int number = sysutils::StrToIntDef(key, -1);
        if (number >= 0) FPlayer->PlayCatalogueEntry(kind, number);
    }
    close();
}

bool TfrmSearch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lvSearch->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        // A double click on a row plays it; on the empty part of the table nothing is chosen.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A double click on empty space clears the selection, so btnWatchClick only closes.
        // Returning true keeps the tree from handling the double click itself.
        if (!lvSearch->itemAt(mouse->position().toPoint())) lvSearch->clearSelection();
        btnWatchClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
