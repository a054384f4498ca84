// The preset buttons' side of the player window: the ten buttons of the button row, storing
// the current channel under a button, the buttons' hints, and playing a button's channel.
#include "player/main.h"

#include "platform/sysutils.h"
#include "player/formHelpers.h"
#include "player/presetCh.h"
#include "player/uitext.h"

#include <QBoxLayout>
#include <QFont>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>

using formhelpers::Button;
using formhelpers::ReportError;
using uitext::FromGbk;
using uitext::ToGbk;
using uitext::U;

// The ten preset buttons of the button row, numbered 1 to 10, each playing its stored channel.
void TfrmChannel::BuildPresetButtons(QBoxLayout* row) {
    QFont presetFont(QStringLiteral("Comic Sans MS"));
    presetFont.setPixelSize(13);
    presetFont.setBold(true);
    for (int i = 1; i <= 10; ++i) {
        QToolButton* b = Button(pnlOprate, QStringLiteral("SpeedButton%1").arg(i).toLatin1().constData(),
                                QString::number(i), QString());
        b->setFixedSize(20, 20);
        b->setFont(presetFont);
        row->addWidget(b);
        SpeedButtons << b;
        connect(b, &QToolButton::clicked, this, &TfrmChannel::SpeedButtonClick);
    }
}

void TfrmChannel::EditPreset() {
    const std::string file = FFiles.Modify("preset.dat");
    if (!frmPreset) frmPreset = new TfrmPreset(this);
    try {
        presets::CreateIfMissing(file);
        frmPreset->edtChName->setText(FromGbk(FCurrentChannel.ChanCaption.str()));
        int n = std::max(0, presets::RecordCount(file));
        if (n + 1 > presets::kButtonCount) n = 1;
        frmPreset->edtNum->setText(QString::number(n + 1));
        const bool ok = frmPreset->exec() == QDialog::Accepted;
        // A typed 0 stands for the first button.
        const int button = std::max(1, sysutils::StrToIntDef(ToGbk(frmPreset->edtNum->text()), n));
        if (ok) presets::Store(file, button - 1, FCurrentChannel);
    } catch (const std::exception& e) {
        ReportError(this, e.what());
    }
    delete frmPreset;
    LoadPresetHints();
}

void TfrmChannel::LoadPresetHints() {
    QStringList hints;
    for (int i = 1; i <= presets::kButtonCount; ++i) hints << U("按钮 ") + QString::number(i) + U(" 未预设频道");
    try {
        const std::vector<TNetMediaRec> records = presets::ReadAll(FFiles.Read("preset.dat"));
        for (std::size_t j = 0; j < records.size() && j < static_cast<std::size_t>(presets::kButtonCount); ++j) {
            FCurrentChannel = records[j];
            hints[static_cast<int>(j)] = FromGbk(FCurrentChannel.ChanCaption.str());
        }
    } catch (const std::exception&) {
        // An unreadable file leaves the default hints.
    }
    for (int i = 0; i < SpeedButtons.size() && i < hints.size(); ++i) SpeedButtons[i]->setToolTip(hints[i]);
}

void TfrmChannel::SpeedButtonClick() {
    if (auto* button = qobject_cast<QToolButton*>(sender())) PlayPreset(button);
}

void TfrmChannel::PlayPreset(QToolButton* button) {
    const int index = sysutils::StrToIntDef(ToGbk(button->text().trimmed()), 1) - 1;
    TNetMediaRec rec;
    try {
        const std::vector<TNetMediaRec> records = presets::ReadAll(FFiles.Read("preset.dat"));
        if (index < 0 || static_cast<std::size_t>(index) >= records.size()) return;
        rec = records[static_cast<std::size_t>(index)];
    } catch (const std::exception& e) {
        ReportError(this, e.what());
        return;
    }
    FCurrentChannel = rec;
    FAddressOrder = QStringList{FromGbk(rec.URL0.str()), FromGbk(rec.URL1.str()), FromGbk(rec.URL2.str())};
    FOrderChannel = -1;
    // The record keeps the channel's addresses in failover order, and a channel without
    // alternates has a blank first one: the first address that is not blank plays, and the
    // preset's addresses after it are its failover list.
    QStringList addresses{FromGbk(rec.URL.str())};
    addresses << FAddressOrder;
    qsizetype first = 0;
    while (first < addresses.size() && addresses[first].trimmed().isEmpty()) ++first;
    const std::string address = first < addresses.size() ? ToGbk(addresses[first]) : std::string();
    FAltAddresses = addresses.mid(first + 1);
    ShowChannelCaption(rec.ChanCaption.str(), false, index);
    PlayAddress(address);
}
