// Reads an XMLTV file into a guide as the guide's worker does; bench_guide times it.
//
//   bench_guide_read FILE
#include "player/guide.h"

#include <cstdio>
#include <ctime>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    guide::TGuide g;
    guide::TReadLimits limits;
    const std::int64_t now = std::time(nullptr);
    limits.KeepFrom = now - 86400;
    limits.KeepUntil = now + 8 * 86400;
    std::string error;
    if (!g.ReadFile(argv[1], &error, limits)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    g.Finish();
    std::printf("%zu channels, %zu programmes\n", g.ChannelCount(), g.ProgrammeCount());
    return 0;
}
