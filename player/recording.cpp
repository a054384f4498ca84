// The player's recording of what plays: the entry "录制" and its key, the recording's line in
// the status strip, the mark over the play area, and where the files go.
#include "player/main.h"

#include "platform/inifile.h"
#include "platform/mediaplayer.h"
#include "platform/realaudio.h"
#include "player/recorder.h"
#include "player/uitext.h"

#include <QAction>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QTimer>

using uitext::FromGbk;
using uitext::ToGbk;
using uitext::U;

namespace {
// How long the outcome line stays in the status strip.
constexpr int kOutcomeShownMs = 10000;
}

void TfrmChannel::BuildRecording() {
    menRecord->setCheckable(true);
    menRecord->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    menRecord->setShortcutContext(Qt::WindowShortcut);
    // The key works also while the menu bar is hidden (full screen).
    addAction(menRecord);
    // Lets the tooltip on menRecord, which explains why recording is unavailable, show inside the
    // menu.
    menOpr->setToolTipsVisible(true);
    connect(menRecord, &QAction::triggered, this, &TfrmChannel::menRecordClick);

    pnlRecord = new QLabel(shpPlayStatus);
    pnlRecord->setObjectName(QStringLiteral("pnlRecord"));
    pnlRecord->setStyleSheet(QStringLiteral("color: #ff4040; background: transparent; font: 11px Arial;"));
    pnlRecord->hide();
    // Placed right after the playback field; without a horizontal layout the label is not laid
    // out.
    if (auto* row = qobject_cast<QHBoxLayout*>(shpPlayStatus->layout()))
        row->insertWidget(row->indexOf(pnlPlay) + 1, pnlRecord);
    lblRecordMark = new TRecordMark(Notebook1);

    FRecorder = new TStreamRecorder(this);
    connect(FRecorder, &TStreamRecorder::Progress, this, [this](qint64 elapsedMs, long long bytes) {
        pnlRecord->setText(U("录制中 ") +
                           TWindowsMediaPlayer::ClockText(static_cast<double>(elapsedMs) / 1000.0) +
                           QStringLiteral(" ") + recording::SizeText(bytes));
    });
    connect(FRecorder, &TStreamRecorder::Finished, this, &TfrmChannel::RecordingFinished);
    // Keeps the caption in GBK, ready to name the next recording.
    connect(this, &TfrmChannel::ChannelCaptionChanged, this,
            [this](const QString& name) { FRecordChannel = ToGbk(name); });
    UpdateRecordEntry();
}

QString TfrmChannel::RecordFolder() const {
    // The download manager's save folder.
    const TIniFile ini(FFiles.Read("qolby.ini"));
    // The save folder from the ini file, stored in GBK. When it is empty, the media write folder
    // is used with trailing slashes stripped, though a lone "/" is kept.
    QString folder = FromGbk(ini.ReadString("system", "savedir", "")).trimmed();
    if (folder.isEmpty()) {
        folder = QString::fromStdString(FFiles.WriteFolder("media"));
        while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
    }
    return folder;
}

void TfrmChannel::UpdateRecordEntry() {
    if (!menRecord || !FRecorder) return;
    const int page = Notebook1->currentIndex();
    const bool engine = (page == kPageWmp && FWmpOk) || (page == kPageReal && FRealOk);
    // Stays enabled while recording even without a usable engine, so the recording can still be
    // stopped.
    menRecord->setEnabled(engine || FRecorder->Recording());
    if (page == kPageFlash || page == kPageWebTV)
        menRecord->setToolTip(U("Flash 动画和网页节目不能录制"));
    else if (!engine)
        menRecord->setToolTip(U("播放频道时才能录制"));
    else
        menRecord->setToolTip(U("录制正在播放的节目 (Ctrl+R)"));
}

// The action is checkable, so triggering already toggled it. Each branch below sets the check
// explicitly, because Start can fail.
void TfrmChannel::menRecordClick() {
    if (FRecorder->Recording()) {
        FRecorder->Stop();
        return;
    }
    TMpvWidget* engine = nullptr;
    const int page = Notebook1->currentIndex();
    if (page == kPageWmp && FWmpOk) engine = WindowsMediaPlayer1;
    if (page == kPageReal && FRealOk) engine = RealAudio1;
    QString error;
    // Checked before the engine, so a recording still closing is reported as such.
    if (FRecorder->Busy()) {
        error = U("上一段录制尚未结束");
    } else if (!engine) {
        error = page == kPageFlash || page == kPageWebTV ? U("Flash 动画和网页节目不能录制")
                                                         : U("没有正在播放的节目");
    } else if (FRecorder->Start(engine, FRecordChannel, RecordFolder(), error)) {
        menRecord->setChecked(true);
        pnlRecord->setText(U("录制中 00:00 0 KB"));
        pnlRecord->show();
        lblRecordMark->show();
        return;
    }
    menRecord->setChecked(false);
    pnlRecord->setText(U("不能录制: ") + error);
    pnlRecord->show();
    SetStatus(U(" 不能录制: ") + error);
}

void TfrmChannel::RecordingFinished(const QString& path, const QString& failure) {
    // Ignored while the window is closing.
    if (FClosing) return;
    lblRecordMark->hide();
    menRecord->setChecked(false);
    const QString name = QFileInfo(path).fileName();
    QString text;
    if (path.isEmpty())
        text = U("录制失败: ") + failure;
    else if (failure.isEmpty())
        text = U("录制已保存: ") + name;
    else
        text = U("录制中止(") + failure + U("), 已保存: ") + name;
    pnlRecord->setText(text);
    pnlRecord->setToolTip(path);
    pnlRecord->show();
    SetStatus(QStringLiteral(" ") + text);
    // Hides the line after 10 s, unless a new recording has begun or newer text has replaced it.
    QTimer::singleShot(kOutcomeShownMs, pnlRecord, [this, text] {
        if (!FRecorder->Busy() && pnlRecord->text() == text) pnlRecord->hide();
    });
    UpdateRecordEntry();
}
