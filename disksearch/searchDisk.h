// The main window of the disk search tool: one search frame filling its panel.
#pragma once

#include <QWidget>

#include <string>

class QFrame;
class TSkinData;
class TfamSearchDisk;

class TfrmSDisk : public QWidget {
    Q_OBJECT
public:
    // `appDir`: the program folder whose player settings name the skin (empty: the running
    // program's own).
    explicit TfrmSDisk(QWidget* parent = nullptr, const std::string& appDir = std::string());

    QFrame* Panel1 = nullptr;
    TfamSearchDisk* famSearchDisk = nullptr;
    // The window's skin: the one the player chose (this tool offers no choice of its own).
    TSkinData* SkinData1 = nullptr;

protected:
    // A walk in progress ends when the window closes.
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
};
