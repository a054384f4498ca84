// The download manager's page of the search window: the plan, its workers' progress and the
// save folder. The plan and the workers live in downplan; this frame shows them and forwards
// the user's commands.
#pragma once

#include "mediasearch/SearchLib.h"
#include "mediasearch/downplan.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class QComboBox;
class QLabel;
class QListView;
class QMenu;
class QModelIndex;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QTimer;
class TfrmOptions;
namespace progfiles {
class TProgramFiles;
}

// Take results into the download plan: "下载" hands the checked rows (duplicates are left
// out), "加入到下载任务中" the selected one (taken as it is). Without a download frame the
// results are not kept.
void DownloadIntake(const std::vector<searchlib::TResultRow>& rows);
void DownloadIntakeSelected(const searchlib::TResultRow& row);

class TfamDownload : public QWidget {
    Q_OBJECT
public:
    TfamDownload(const progfiles::TProgramFiles& files, TfrmOptions* options, QWidget* parent = nullptr);
    ~TfamDownload() override;

    void LoadSaveDir();
    void SaveSaveDir();
    void AddCheckedResults(const std::vector<searchlib::TResultRow>& rows);
    void AddSelectedResult(const searchlib::TResultRow& row);

    // Handlers.
    void btnDownloadClick();
    void btnCancelClick();
    void btnSavetoClick();
    void cbxSaveDirDropDown();
    void N1Click();
    void N3Click();
    void N4Click();
    bool lvDownPlanEditing(const QModelIndex& index) const; // refuses every edit

    downplan::TDownloadManager& Plan() { return *FPlan; }
    QString ShownFolder() const; // the folder slDir shows

    QPushButton* btnDownload = nullptr;
    QPushButton* btnCancel = nullptr;
    QTreeWidget* lvDownPlan = nullptr;
    QListView* slDir = nullptr;
    QComboBox* cbxSaveDir = nullptr;
    QPushButton* btnSaveto = nullptr;
    QProgressBar* pbDownload = nullptr;
    QMenu* pmPlan = nullptr;

private:
    class TView;
    friend class TView;
    void RefreshPlan();
    void ShowProgress(std::uint64_t id, const QString& text);
    void ShowTotal(int percent);
    void WorkerDone(int stillRunning);
    std::string SaveFolder() const; // the folder box's text as a local path
    bool MakeSaveFolder(const QString& folder);
    void FitStatusColumn(const QString& text); // widens "状态" to show the text whole
    void ShowFolder();

    const progfiles::TProgramFiles& FFiles;
    QPointer<TfrmOptions> FOptions;
    class TFolderModel;
    TFolderModel* FDirModel = nullptr;
    QTimer* FDirRefresh = nullptr;
    std::unique_ptr<TView> FView;
    std::unique_ptr<downplan::TDownloadManager> FPlan;
    struct TShown { // the list's item of a row and the texts it was filled from
        QTreeWidgetItem* Item = nullptr;
        downplan::TPlanRow Row;
    };
    std::unordered_map<std::uint64_t, TShown> FItems;
};
