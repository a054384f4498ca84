// Real media for the playback tests: clips that ffmpeg makes at test time, a small Flash movie
// built byte by byte, and replies that serve them over loopback with byte ranges and stalls.
#pragma once

#include "loopback_server.h"

#include <QImage>

#include <functional>
#include <string>

class QWidget;

namespace mediafixture {

constexpr int kClipMs = 3000;

struct TClips {
    std::string Mp3, Wmv, Rm, Swf; // file contents
    std::string Problem;           // why the clips could not be made, when they could not
};

// Made once per test program (3-second clips: a tone, test bars with sound).
const TClips& Clips();

// A WMV clip of test bars (a moving pattern and a frame counter) with sound, made once per
// length and size.
const std::string& LongWmv(int seconds, int width, int height);

// An uncompressed Flash movie of `frames` frames at `rate` frames per second.
std::string MakeSwf(int frames, int rate);

// The bytes as a file with byte ranges.
testserver::Reply FileReply(const std::string& bytes, const testserver::Request& request);

// Runs the Qt event loop until `done` or the time is up; the result of `done` then.
bool WaitFor(const std::function<bool()>& done, int timeoutMs);

// The widget's rectangle as the screen shows it now: read back from the X server on X11;
// elsewhere (Wayland lets no client read the screen) the window's own rendering of it.
QImage ScreenShot(QWidget* widget);
// How many samples (every 4th pixel both ways) are lit, i.e. not black.
int LitSamples(const QImage& shot);
// Whether the widget shows a moving picture within the time: two shots, both lit, that differ.
bool ShowsMovingPicture(QWidget* widget, int timeoutMs);

} // namespace mediafixture
