// The player window's keys: Space play/pause, F11 full screen and back, Esc out of full screen,
// Ctrl+Q exit, Ctrl+F the channel finder, Up/Down the volume. A key that the focused widget
// uses itself stays its own: Space types a blank in the search box and presses a focused
// button, the tree keeps every key, the search box's list takes Up/Down. Over the two sliders
// Up/Down are the volume's (on the progress bar they would seek by a millisecond).
#pragma once

#include <QObject>

class QAction;
class TfrmChannel;

class TPlayerKeys : public QObject {
    Q_OBJECT
public:
    // The volume bar's step for Up and Down (of 0..255).
    static constexpr int kVolumeStep = 16;

    explicit TPlayerKeys(TfrmChannel* window);

    QAction* actQuit = nullptr;       // Ctrl+Q
    QAction* actFind = nullptr;       // Ctrl+F
    QAction* actFullScreen = nullptr; // F11

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ToggleFullScreen();
    bool LeaveFullScreen();
    void StepVolume(int step);

    TfrmChannel* FWindow;
};
