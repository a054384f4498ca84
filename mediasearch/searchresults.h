// The result list of the search frame as a table model: one entry per result, seven texts
// (number, page title, link text, state, size, address, file name) and a check mark. The view
// makes rows only as it shows them, so a list of ten thousand results costs no widgets.
#pragma once

#include "catalogue/tree.h"
#include "mediasearch/SearchLib.h"

#include <QAbstractTableModel>

#include <vector>

class TSearchResultModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { colNo, colPage, colTitle, colState, colSize, colURL, colFile, kColumns };

    explicit TSearchResultModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void Clear();
    void Add(const searchlib::TResultRow& row); // unchecked
    void AddRows(const std::vector<searchlib::TResultRow>& rows);
    int Count() const { return static_cast<int>(FRows.size()); }
    const searchlib::TResultRow& Row(int index) const { return FRows.at(static_cast<std::size_t>(index)).Row; }
    // Index of the row whose number is exactly `no`, or -1.
    int FindRow(const std::string& no) const;
    void Delete(int index);
    void SetSize(int index, const std::string& sizeText);

    bool Checked(int index) const { return FRows.at(static_cast<std::size_t>(index)).Checked; }
    void SetChecked(int index, bool checked);
    void SetAllChecked(bool checked);
    // Rows whose number lies from `first` to `last` (either order) take `checked`.
    void CheckRange(long long first, long long last, bool checked);
    std::vector<searchlib::TResultRow> CheckedRows() const;
    // The rows as the catalogue's list rows (caption and six sub-texts), for AddToFav.
    TMemRows ListRows() const;

private:
    struct TEntry {
        searchlib::TResultRow Row;
        long long Number = 0;
        bool Checked = false;
    };
    std::vector<TEntry> FRows;
};
