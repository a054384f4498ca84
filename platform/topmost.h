// Keeping a top-level window above the others.
//
// On X11 the state goes to the window manager as the window's _NET_WM_STATE_ABOVE, leaving the
// window itself alone: changing Qt's stays-on-top flag makes Qt destroy and recreate the
// window at its next show, and with it every native child window (the video engines draw into
// such windows and end when theirs goes). Elsewhere Qt's flag is used.
#pragma once

class QWidget;

namespace topmost {

// Sets or clears "always on top" for the top-level `window`. The widget's windowFlags() report
// the state either way. Call again after the window was hidden and shown (a window manager
// drops the state of a withdrawn window).
void SetStaysOnTop(QWidget* window, bool on);

} // namespace topmost
