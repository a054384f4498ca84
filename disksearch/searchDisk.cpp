/*
 * Builds the search window: it loads the skin named by the player's settings, fills the window
 * with one margin-free panel, places the search frame inside it and lists the drives, and when the
 * window closes it asks the frame to stop its walk.
 */
#include "disksearch/searchDisk.h"

#include "disksearch/searchDisk2.h"
#include "platform/progfiles.h"
#include "platform/skins.h"

#include <QCloseEvent>
#include <QFrame>
#include <QVBoxLayout>

TfrmSDisk::TfrmSDisk(QWidget* parent, const std::string& appDir) : QWidget(parent) {
    setObjectName(QStringLiteral("frmSDisk"));
    setWindowTitle(QStringLiteral("电脑影音文档自动搜索工具"));
    resize(696, 480);

    SkinData1 = new TSkinData(this);
    SkinData1->LoadFromFile(skins::PlayerSkinFile(appDir.empty() ? progfiles::Files() : progfiles::TProgramFiles(appDir)));

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Panel1);

    FormCreate();
}

void TfrmSDisk::FormCreate() {
    famSearchDisk = new TfamSearchDisk(Panel1);
    auto* layout = new QVBoxLayout(Panel1);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(famSearchDisk);
    // FillDrives leaves the location box on its first entry, the search of all disks.
    famSearchDisk->FillDrives();
}

// The stop is requested before the widget's own close handling runs.
void TfrmSDisk::closeEvent(QCloseEvent* event) {
    famSearchDisk->RequestStop();
    QWidget::closeEvent(event);
}
