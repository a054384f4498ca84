// The channel finder: lists the channels of the player's tree whose node text contains the
// typed text, and plays the chosen one.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class TfrmChannel;

class TfrmSearch : public QDialog {
    Q_OBJECT
public:
    // Owned by the player window, always on top, freed when closed.
    explicit TfrmSearch(TfrmChannel* player);

    QLabel* Label1 = nullptr;
    QLineEdit* edtSearch = nullptr;
    QPushButton* btnWatch = nullptr;
    QTreeWidget* lvSearch = nullptr;
    QLabel* Label2 = nullptr;

    void edtSearchChange();
    void btnWatchClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TfrmChannel* FPlayer;
};
