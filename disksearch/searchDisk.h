// The main window of the disk search tool: one search frame filling its panel.
#pragma once

#include <QWidget>

class QFrame;
class TfamSearchDisk;

class TfrmSDisk : public QWidget {
    Q_OBJECT
public:
    explicit TfrmSDisk(QWidget* parent = nullptr);

    QFrame* Panel1 = nullptr;
    TfamSearchDisk* famSearchDisk = nullptr;
    // The window's skin: the built-in look; this tool offers no skin choice.
    QObject* SkinData1 = nullptr;

protected:
    // A walk in progress ends when the window closes.
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
};
