// The channel editor: the user's own catalogue (user.tvc) as a table to add channels to, one at a
// time or in numbered series, change, delete, clear, fill, sort, search and replace in, back up,
// restore and save; and the group-name lists area.dat and city.dat.
#pragma once

#include "catalogue/channel.h"
#include "platform/progfiles.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QThread>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolBar;
class QToolButton;
class QTableView;
class TfrmReplace;

// Text order of the table: bytes compared with Latin letters folded to lower case (GBK aware), so
// "10" comes before "2".
int CompareTextNoCase(std::string_view a, std::string_view b);
inline bool TextLessNoCase(std::string_view a, std::string_view b) {
    return CompareTextNoCase(a, b) < 0;
}

// One row of the editor's table held compactly: the nine texts (GBK bytes) one after another in
// one string, a large catalogue's rows thus costing one allocation each.
class TChannelRow {
public:
    static constexpr int kTexts = 9;

    TChannelRow() = default;
    // From a catalogue row: caption, then the eight sub-texts (missing ones empty).
    explicit TChannelRow(const TListRow& row);
    TListRow ToListRow() const;

    // Text 0 is the caption (the channel's number), text c > 0 sub-text c - 1.
    std::string_view Text(int c) const {
        const std::uint32_t begin = c == 0 ? 0 : FEnd[static_cast<std::size_t>(c - 1)];
        return std::string_view(FBytes).substr(begin, FEnd[static_cast<std::size_t>(c)] - begin);
    }
    void SetText(int c, std::string_view text);

private:
    std::string FBytes;
    std::array<std::uint32_t, kTexts> FEnd{};
};

// The editor's rows: caption (the channel's number) and eight sub-texts, shown in nine columns.
// Also the catalogue's row list, so LoadItems and SaveItems work on it directly.
class TChannelRowsModel : public QAbstractTableModel, public TListRows {
    Q_OBJECT
public:
    static constexpr int kColumns = TChannelRow::kTexts;

    using QAbstractTableModel::QAbstractTableModel;

    // The model.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The catalogue's row list (Add appends one row at the end).
    int Count() const override { return static_cast<int>(FRows.size()); }
    TListRow Row(int index) const override { return FRows.at(static_cast<std::size_t>(index)).ToListRow(); }
    void Add(TListRow row) override;

    void Reserve(std::size_t rows) { FRows.reserve(rows); }
    const TChannelRow& At(int row) const { return FRows[static_cast<std::size_t>(row)]; }
    // A cell's text: column 0 the caption, column c > 0 sub-text c - 1.
    std::string_view Cell(int row, int column) const { return At(row).Text(column); }
    void SetRow(int row, const TListRow& value);

    // Appends the rows at the end, in one insertion.
    void Append(const std::vector<TListRow>& rows);
    void Append(std::vector<TChannelRow> rows);
    // Removes the rows at the given positions (any order, no repeats).
    void Remove(std::vector<int> rows);
    void Clear();
    // Sorts the rows by the column's text (TextLessNoCase); rows of equal text keep their order.
    void SortByColumn(int column);
    // Every row passes through `fn`, which returns whether it changed the row; one repaint.
    // Whether any row changed.
    template <class Fn> bool ForEachRow(Fn&& fn) {
        bool changed = false;
        for (TChannelRow& r : FRows)
            if (fn(r)) changed = true;
        if (changed && !FRows.empty()) emit dataChanged(index(0, 0), index(Count() - 1, kColumns - 1));
        return changed;
    }

    static const QStringList& Captions();

private:
    std::vector<TChannelRow> FRows;
};

// Reads the user catalogue off the window thread and hands the rows over in parts.
class TLoadChannels : public QThread {
    Q_OBJECT
public:
    // `rows(part)` and `ended(error)` run on the receiver's thread; `error` is empty on success.
    TLoadChannels(std::string fileName, QObject* receiver, std::function<void(std::vector<TChannelRow>)> rows,
                  std::function<void(std::string)> ended);
    // Asks the worker to stop at its next row.
    void Stop() { FStop = true; }

protected:
    void run() override;

private:
    std::string FFileName;
    QPointer<QObject> FReceiver;
    std::function<void(std::vector<TChannelRow>)> FRows;
    std::function<void(std::string)> FEnded;
    std::atomic<bool> FStop{false};
};

class TfrmEditor : public QDialog {
    Q_OBJECT
public:
    explicit TfrmEditor(const progfiles::TProgramFiles& files, QWidget* parent = nullptr);
    ~TfrmEditor() override;

    TChannelRowsModel* Model() const { return FModel; }
    // Whether the user catalogue is still being read into the table.
    bool Loading() const { return FLoader != nullptr; }
    // The names of the area and city lists, in order.
    QStringList AreaList() const;
    QStringList CityList() const;

    // Components, under their designed names.
    QToolBar* ToolBar1 = nullptr;
    QToolButton* btnAddSingle = nullptr;
    QToolButton* btnAddBatch = nullptr;
    QToolButton* ToolButton4 = nullptr;
    QToolButton* ToolButton5 = nullptr;
    QToolButton* btnImport = nullptr;
    QToolButton* btnExport = nullptr;
    QToolButton* btnAutoChange = nullptr;
    QToolButton* btnSave = nullptr;
    QToolButton* btnReplace = nullptr;
    QTableView* lvChannel = nullptr;
    QFrame* Panel1 = nullptr;
    QLineEdit* edtChanCaption = nullptr;
    QLineEdit* edtURL = nullptr;
    QLineEdit* edtURL0 = nullptr;
    QLineEdit* edtURL1 = nullptr;
    QLineEdit* edtURL2 = nullptr;
    QComboBox* cbxKind = nullptr;
    QComboBox* cbxArea = nullptr;
    QComboBox* cbxCity = nullptr;
    QLabel* lblNo = nullptr;
    QPushButton* Button3 = nullptr;
    QFrame* pnlBatAdd = nullptr;
    QLineEdit* edtChanCaption0 = nullptr;
    QLineEdit* edtURLAdd = nullptr;
    QLabel* lblBatHelp = nullptr;
    QLineEdit* edtMin = nullptr;
    QLineEdit* edtMax = nullptr;
    QCheckBox* chkAutoFill = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button5 = nullptr;

    // Window state. FModified: the table holds changes the catalogue file has not; every
    // command that changes rows sets it, so closing offers to save them.
    bool FModified = false;
    int FSortColumn = 0;
    QPointer<TfrmReplace> frmReplace;

    // Handlers.
    void FormCreate();
    // False when the window must stay open (the catalogue could not be written).
    bool FormClose();
    void btnAddSingleClick();
    void btnAddBatchClick();
    void ToolButton4Click();
    void ToolButton5Click();
    void ToolButton7Click();
    void ToolButton8Click();
    void btnAutoChangeClick();
    void btnSaveClick();
    void btnReplaceClick();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void lvChannelClick();
    void lvChannelColumnClick(int column);

signals:
    // The user catalogue has been read into the table (also when reading failed).
    void ItemsLoaded();

public slots:
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildWindow();
    void StartLoading();
    void LoadEnded(const std::string& error);
    void SetCommandsEnabled(bool on);
    void ClearEntryFields();
    // The addresses (main and alternates, trimmed) of every row.
    std::vector<std::string> AllAddresses() const;
    // The row of the entry fields; alternates left empty stay empty.
    TListRow RowFromFields(const std::string& number) const;
    void AddGroupNames(const std::string& area, const std::string& city);
    // Reads a backup or playlist into rows; false after showing the failure.
    bool ReadImport(const std::string& fileName, bool playlist, std::vector<TListRow>& rows);
    bool WriteExport(const std::string& fileName, bool playlist);
    bool SaveCatalogue();
    void ShowError(const std::string& what);
    void Message(const QString& text);

    progfiles::TProgramFiles FFiles;
    std::unique_ptr<TUserNetMedia> FMedia;
    TChannelRowsModel* FModel = nullptr;
    TLoadChannels* FLoader = nullptr;
};
