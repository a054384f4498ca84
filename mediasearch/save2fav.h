// The save-to-favourites dialog: one search result stored as a channel of the user's own
// catalogue ("user.tvc") with its name, category, two group names and up to three further
// addresses; the known group names are kept in "Area.dat" and "City.dat".
#pragma once

#include "catalogue/channel.h"
#include "platform/progfiles.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TfrmSaveToFav : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSaveToFav(const progfiles::TProgramFiles& files, QWidget* parent = nullptr);

    // Steps before the dialog shows: the result's name, address and category, or the stored
    // channel that already has that address.
    void Prepare(const std::string& name, const std::string& url, int kind);
    // Puts the list's trimmed text into its entries when it is not there yet.
    void AddGroupName(QComboBox* list);

    // Handlers.
    void FormCreate();
    void FormClose();
    void btnSeekSameClick();
    void Button2Click();
    void cbxAreaDropDown(QComboBox* list);
    void cbxAreaKeyPress(QComboBox* list);

    QComboBox* cbxKind = nullptr;
    QComboBox* cbxArea = nullptr;
    QComboBox* cbxCity = nullptr;
    QLineEdit* edtChanCaption = nullptr;
    QLineEdit* edtURL = nullptr;
    QLineEdit* edtURL0 = nullptr;
    QLineEdit* edtURL1 = nullptr;
    QLineEdit* edtURL2 = nullptr;
    QPushButton* btnSeekSame = nullptr;
    QPushButton* Button2 = nullptr;
    QLabel* Panel1 = nullptr;

protected:
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TNetMediaRec BuildRecord() const;
    void ShowRecord(const TNetMediaRec& rec);

    progfiles::TProgramFiles FFiles;
};

// The program's dialog: made at start (hidden), used by ShowSaveToFav and destroyed after each
// use, made anew for the next.
extern TfrmSaveToFav* frmSaveToFav;

// Shows the dialog modally for a result and destroys it afterwards.
void ShowSaveToFav(const progfiles::TProgramFiles& files, QWidget* parent, const std::string& name,
                   const std::string& url, int kind);
