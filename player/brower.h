// The player's browser window: a plain web page window for news articles and the pages of the
// player's menus.
#pragma once

#include <QWidget>

class QStatusBar;
class TWebBrowser;

class TfrmBrowser : public QWidget {
    Q_OBJECT
public:
    // A top-level window of the application; it frees itself when closed.
    explicit TfrmBrowser(QWidget* parent = nullptr);
    ~TfrmBrowser() override;

    TWebBrowser* wb = nullptr;
    QStatusBar* StatusBar1 = nullptr;

    // Shows the window in front, restored when it was minimised (a maximised one stays so).
    void ShowInFront();

    void wbTitleChange(const QString& title);
    void wbStatusTextChange(const QString& text);
    void wbWindowClosing(bool isChildWindow, bool& cancel);
};
