// Giving a top-level window a size or state of the program's choice when it may be maximised or
// full screen.
//
// On X11 the window leaves the state and takes the size at once. A Wayland compositor holds a
// maximised or full-screen window at its own size until it has answered the request to leave
// that state; a size of the client's choice committed before that answer is a protocol error,
// for which the compositor ends the client's connection (and Qt the program). There the size
// is given when the compositor's answer has resized the window.
#pragma once

#include <functional>

class QWidget;

namespace windowsize {

// Brings `window` back to its normal state (when it is maximised or full screen) and then calls
// `then`, which gives it its size (or another state): at once, or on Wayland after the
// compositor's answer (at the latest after a second). Nothing is called once the window is gone;
// a newer call before the answer replaces the older `then`.
void ToNormal(QWidget* window, std::function<void()> then);

// The program gives the window a size of its own now: a `then` still waiting is dropped (it
// would undo this size when it comes).
void Forget(QWidget* window);

} // namespace windowsize
