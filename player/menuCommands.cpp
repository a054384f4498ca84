// The player's menu commands that carry their own logic: skins, the tree's font and colour, the
// start-page toggle, the weather and feedback pages, mail, help and the About box.
#include "player/main.h"

#include "platform/endpoints.h"
#include "platform/inifile.h"
#include "platform/shellexec.h"
#include "platform/skins.h"
#include "platform/webbrowser.h"
#include "player/brower.h"
#include "player/formHelpers.h"
#include "player/ReadSiteNews.h"
#include "player/uitext.h"

#include <QAction>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFont>
#include <QFontDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>

using formhelpers::ColorOf;
using uitext::U;

namespace {

int ColorValue(const QColor& c) { return c.red() | (c.green() << 8) | (c.blue() << 16); }

} // namespace

void TfrmChannel::BuildMenuCommands() {
    sd1 = new TSkinData(this);
    sd1->setObjectName(QStringLiteral("sd1"));
    // The video area, the news strip and the status row draw their own colours.
    for (QWidget* w : {static_cast<QWidget*>(Notebook1), static_cast<QWidget*>(pnlNews), static_cast<QWidget*>(pnlPlayPad)})
        w->setProperty("tag", skins::kUnskinnedTag);

    auto on = [this](const char* name, void (TfrmChannel::*handler)()) {
        if (QAction* a = findChild<QAction*>(QString::fromLatin1(name)))
            connect(a, &QAction::triggered, this, handler);
    };
    on("menWeather", &TfrmChannel::menWeatherClick);
    on("N7", &TfrmChannel::N7Click);
    on("N8", &TfrmChannel::N8Click);
    on("N26", &TfrmChannel::N26Click);
    on("N27", &TfrmChannel::N27Click);
    on("menNews", &TfrmChannel::menNewsClick);
    on("N1", &TfrmChannel::N1Click);
    on("N16", &TfrmChannel::N16Click);
    on("N18", &TfrmChannel::N18Click);
    for (QAction* item : menSkins)
        connect(item, &QAction::triggered, this, [this, item] { ApplySkin(item->data().toString(), item); });
    // "WMP" is drawn as the default item of the skin menu.
    if (auto* n11 = findChild<QMenu*>(QStringLiteral("N11")); n11 && !menSkins.isEmpty()) {
        n11->setDefaultAction(menSkins.first());
        QFont bold = menSkins.first()->font();
        bold.setBold(true);
        menSkins.first()->setFont(bold);
    }
}

// ---------------------------------------------------------------------------------------
// Skins

void TfrmChannel::ApplySkin(const QString& skinFile, QAction* item) {
    const std::string name = item->objectName().toStdString();
    {
        TIniFile ini(FFiles.Modify("config.sys"));
        ini.WriteString("skinMenu", "name", name);
    }
    // A skin file that cannot be read leaves the look as it was.
    if (sd1->LoadFromFile(FFiles.Read(skinFile.toStdString()))) FSkinFile = sd1->SkinFile();
    for (QAction* a : menSkins) a->setChecked(a->objectName().toStdString() == name);
}

void TfrmChannel::LoadSkinSetting() {
    // The skin of the last run; the built-in look when there is none or it cannot be read.
    if (!FSkinFile.empty() && !sd1->LoadFromFile(FSkinFile)) FSkinFile.clear();
}

// ---------------------------------------------------------------------------------------
// The channel tree's font and colour

void TfrmChannel::KeepTreeColours(bool searchBoxToo) {
    // Rules of the tree's own outrank every skin's.
    tvChannel->setStyleSheet(QStringLiteral("QTreeView { background-color: %1; color: %2; }")
                                 .arg(ColorOf(FTreeBackground).name(), ColorOf(FTreeFontColor).name()));
    if (searchBoxToo)
        cbxSearchWord->setStyleSheet(
            QStringLiteral("QComboBox, QComboBox QLineEdit { background-color: %1; }").arg(ColorOf(FTreeBackground).name()));
}

void TfrmChannel::N7Click() {
    // The font dialog also takes the text's colour: a "颜色..." button beside OK and Cancel.
    QFontDialog dialog(tvChannel->font(), this);
    dialog.setWindowTitle(U("字体"));
    dialog.setOption(QFontDialog::DontUseNativeDialog);
    QColor colour = ColorOf(FTreeFontColor);
    if (auto* box = dialog.findChild<QDialogButtonBox*>()) {
        QPushButton* pick = box->addButton(U("颜色..."), QDialogButtonBox::ActionRole);
        pick->setObjectName(QStringLiteral("btnFontColor"));
        connect(pick, &QPushButton::clicked, &dialog, [&] {
            const QColor chosen = QColorDialog::getColor(colour, &dialog, U("颜色"), QColorDialog::DontUseNativeDialog);
            if (chosen.isValid()) colour = chosen;
        });
    }
    if (dialog.exec() != QDialog::Accepted) return;
    const QFont font = dialog.selectedFont();
    tvChannel->setFont(font);
    FTreeFontName = uitext::ToGbk(font.family());
    if (font.pointSize() > 0) FTreeFontSize = font.pointSize();
    FTreeFontColor = ColorValue(colour);
    QPalette p = tvChannel->palette();
    p.setColor(QPalette::Text, colour);
    tvChannel->setPalette(p);
    KeepTreeColours(false);
}

void TfrmChannel::N8Click() {
    const QColor colour =
        QColorDialog::getColor(ColorOf(FTreeBackground), this, U("背景"), QColorDialog::DontUseNativeDialog);
    if (!colour.isValid()) return;
    FTreeBackground = ColorValue(colour);
    QPalette p = tvChannel->palette();
    p.setColor(QPalette::Base, ColorOf(FTreeBackground));
    tvChannel->setPalette(p);
    // The search box takes the colour at the next start.
    KeepTreeColours(false);
}

// ---------------------------------------------------------------------------------------
// The start page

void TfrmChannel::menNewsClick() {
    if (Notebook1->currentIndex() != kPageStart) {
        FLastPage = Notebook1->currentIndex();
        Notebook1->SetActivePage(QStringLiteral("start"));
        if (FSiteNews && FSiteNews->IsOnline() && FSiteNews->FetchPending) {
            FSiteNews->StartRead();
            FSiteNews->FetchPending = false;
        }
    } else {
        Notebook1->setCurrentIndex(FLastPage);
    }
    menNews->setChecked(Notebook1->currentIndex() == kPageStart);
}

// ---------------------------------------------------------------------------------------
// Web pages, mail, help

void TfrmChannel::menWeatherClick() {
    const bool made = frmBrowser.isNull();
    TfrmBrowser* browser = Browser();
    if (made) browser->move(pos() + QPoint(50, -50));
    browser->wb->Navigate(QString::fromStdString(endpoints::Endpoints().WeatherUrl()));
    browser->show();
    browser->setWindowState(browser->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    browser->resize(800, 600);
    browser->raise();
    browser->activateWindow();
}

void TfrmChannel::N1Click() {
    const bool made = frmBrowser.isNull();
    TfrmBrowser* browser = Browser();
    if (made) browser->move(pos() + QPoint(-50, 50));
    browser->ShowInFront();
    browser->wb->Navigate(QString::fromStdString(endpoints::Endpoints().FeedbackUrl()));
}

void TfrmChannel::N16Click() {
    shellexec::OpenMail(QString::fromStdString(endpoints::Endpoints().SupportMailto("\"Zorvant\"意见反馈")));
}

void TfrmChannel::N18Click() { shellexec::OpenLocalFile(QString::fromStdString(FFiles.Read("help/tvhelp.htm"))); }

void TfrmChannel::N26Click() {
    QMessageBox::information(this, windowTitle(),
                             uitext::FromGbk(endpoints::Endpoints().MakerName) + QStringLiteral("\n") +
                                 U("欢迎访问我们的主页以获取最新资讯"));
}

void TfrmChannel::N27Click() { shellexec::OpenAddress(QString::fromStdString(endpoints::Endpoints().HomePage)); }
