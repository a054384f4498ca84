// The programme guide in the player's window: the worker's guides taken over on the window
// thread, now and next in the channel pad's status strip and in the tree's tool tips, the
// "节目单" window and the dialog of the guide's addresses.
#pragma once

#include "platform/progfiles.h"
#include "player/guide.h"
#include "player/guide_fetch.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStatusBar;
class QTimer;
class QTreeView;
class QTreeWidget;
class QModelIndex;

// A channel of the catalogue: name and main address, GBK as the catalogue holds them.
struct TGuideChannelRef {
    std::string Name;
    std::string Address;
};

class TfrmGuide;

class TGuidePanel : public QObject {
    Q_OBJECT
public:
    // `channelAt` names the channel of a tree row (false for rows that are no channel).
    TGuidePanel(const progfiles::TProgramFiles& files, QTreeView* tree, QStatusBar* bar,
                std::function<bool(const QModelIndex&, TGuideChannelRef&)> channelAt, QWidget* window);
    ~TGuidePanel() override;

    // Reads the addresses from config.sys and starts (or restarts) the worker.
    void Start();
    // The channel chosen in the tree.
    void SetChannel(const TGuideChannelRef& channel);

    // "正在播出 ... 下一个 ..." for a channel; empty when the guide has nothing for it.
    QString NowNextText(const TGuideChannelRef& channel, bool multiline) const;
    const guide::TGuideChannel* Find(const TGuideChannelRef& channel) const;

    void ShowGuideWindow();
    void ShowSourcesDialog();

    std::shared_ptr<const guide::TGuide> Guide() const { return FGuide; }
    QLabel* StatusLabel() const { return lblGuide; }
    TfrmGuide* GuideWindow() const { return FGuideWindow; }

signals:
    void GuideChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void TakeGuide(std::shared_ptr<const guide::TGuide> guide, const QString& status);
    void UpdateStatus();

    const progfiles::TProgramFiles& FFiles;
    QTreeView* FTree;
    QWidget* FWindow;
    std::function<bool(const QModelIndex&, TGuideChannelRef&)> FChannelAt;
    QLabel* lblGuide = nullptr;
    QTimer* FMinute = nullptr;
    std::shared_ptr<const guide::TGuide> FGuide;
    guide::TTvgIds FTvgIds;
    TGuideChannelRef FChannel;
    std::unique_ptr<guide::TGuideWorker> FWorker;
    QPointer<TfrmGuide> FGuideWindow;
};

// The "节目单" window: a channel's programmes for today and the next days, the one on now marked.
class TfrmGuide : public QDialog {
    Q_OBJECT
public:
    TfrmGuide(const TGuidePanel& panel, const TGuideChannelRef& channel, QWidget* parent);
    void Fill();

    QLabel* lblChannel = nullptr;
    QTreeWidget* tvProgrammes = nullptr;

private:
    const TGuidePanel& FPanel;
    TGuideChannelRef FChannel;
};

// The guide's addresses: list, add, remove.
class TfrmGuideSources : public QDialog {
    Q_OBJECT
public:
    TfrmGuideSources(const std::vector<std::string>& sources, QWidget* parent);
    std::vector<std::string> Sources() const;

    QListWidget* lstSources = nullptr;
    QLineEdit* edtSource = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnDelete = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    void btnAddClick();
};
