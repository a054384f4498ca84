// The preset quick channels: the file of stored channels ("preset.dat": catalogue records with
// plain texts, record 0 for button 1) and the dialog that stores the current channel.
#pragma once

#include "catalogue/channel.h"

#include <QDialog>
#include <QPointer>

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace presets {

constexpr int kButtonCount = 10;

// Whole records of the file, or -1 when it does not exist.
int RecordCount(const std::string& fileName);
// The file's whole records, in order (empty for a missing file).
std::vector<TNetMediaRec> ReadAll(const std::string& fileName);
// Creates the file empty when it does not exist; throws EInOutError when it cannot.
void CreateIfMissing(const std::string& fileName);
// Overwrites record `index` when it exists, otherwise appends `rec` after the last whole record.
// The file is replaced as a whole, so a failure leaves the old file; throws EInOutError then.
void Store(const std::string& fileName, int index, const TNetMediaRec& rec);

} // namespace presets

// The dialog "频道预设": the channel's name for information and the button number.
class TfrmPreset : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPreset(QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;
    QLineEdit* edtChName = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* edtNum = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* Button1 = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The program's preset dialog: made at start, made again by the next store after it was freed.
extern QPointer<TfrmPreset> frmPreset;
