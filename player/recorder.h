// Recording what plays: the stream an engine receives is written, packet by packet as it
// arrives, into a file of the save folder (libmpv's stream recorder on the engine's own
// connection). The file is written under a temporary name beside its final one and gets its
// name only when the recording has ended and mpv has closed it; it never replaces a file.
#pragma once

#include <QDateTime>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>

#include <string>

class QTimer;
class TMpvWidget;

namespace recording {

// The extension of the file that holds a stream of mpv's container name `fileFormat`
// ("mpegts" -> ".ts", "asf" -> ".wmv", ...); ".mkv" for the rest.
QString ExtensionOf(const QString& fileFormat);
// "<channel>-YYYYMMDD-HHMM<ext>": the channel's name (GBK) made fit for a file name, a single
// name that stays in its folder; "录制" when nothing of the name is left.
QString RecordingName(const std::string& channelGbk, const QDateTime& start, const QString& ext);
// The temporary name of a recording's file: its extension stays last, for the recorder picks
// the container by it ("a-1.ts" -> "a-1.part.ts").
QString PartNameOf(const QString& name);
// "850 KB", "12.4 MB".
QString SizeText(long long bytes);

} // namespace recording

class TStreamRecorder : public QObject {
    Q_OBJECT
public:
    explicit TStreamRecorder(QObject* parent = nullptr);
    ~TStreamRecorder() override;

    // Starts recording what `engine` plays into `folder` (made when missing); false with the
    // reason in `error` when it cannot.
    bool Start(TMpvWidget* engine, const std::string& channelGbk, const QString& folder, QString& error);
    // Ends the recording; `reason` (empty for an ordinary stop) is told with its end. The file
    // gets its name once mpv has closed it (Finished follows).
    void Stop(const QString& reason = QString());
    // After the engine was destroyed (the program ends): the file gets its name at once.
    void FinishNow();

    bool Recording() const { return FState == EState::Recording; }
    bool Busy() const { return FState != EState::Idle; }
    qint64 ElapsedMs() const;
    long long Bytes() const;
    QString PartPath() const { return FPart; }

signals:
    // Once a second while recording.
    void Progress(qint64 elapsedMs, long long bytes);
    // The recording has ended: `path` is the finished file (empty when nothing was kept),
    // `failure` the reason when it did not end by a stop.
    void Finished(const QString& path, const QString& failure);

private:
    enum class EState { Idle, Recording, Closing };
    void Tick();
    void Fail(const QString& reason);
    bool FileStillOpen() const;
    void Rename();

    EState FState = EState::Idle;
    QPointer<TMpvWidget> FEngine;
    QTimer* FTick = nullptr;
    QString FFolder, FName, FPart, FReason;
    QDateTime FStart;
    qint64 FStartMs = 0, FStopMs = 0, FClosingSince = 0;
};

// The red mark in the top right corner of the play area while a recording runs.
class TRecordMark : public QLabel {
    Q_OBJECT
public:
    explicit TRecordMark(QWidget* playArea);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void Place();
};
