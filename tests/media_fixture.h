// Real media for the playback tests: clips that ffmpeg makes at test time, a small Flash movie
// built byte by byte, and replies that serve them over loopback with byte ranges and stalls.
#pragma once

#include "loopback_server.h"

#include <functional>
#include <string>

namespace mediafixture {

constexpr int kClipMs = 3000;

struct TClips {
    std::string Mp3, Wmv, Rm, Swf; // file contents
    std::string Problem;           // why the clips could not be made, when they could not
};

// Made once per test program (3-second clips: a tone, test bars with sound).
const TClips& Clips();

// An uncompressed Flash movie of `frames` frames at `rate` frames per second.
std::string MakeSwf(int frames, int rate);

// The bytes as a file with byte ranges.
testserver::Reply FileReply(const std::string& bytes, const testserver::Request& request);

// Runs the Qt event loop until `done` or the time is up; the result of `done` then.
bool WaitFor(const std::function<bool()>& done, int timeoutMs);

} // namespace mediafixture
