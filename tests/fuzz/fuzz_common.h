// Small helpers shared by the libFuzzer targets.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>

namespace fuzz {

// Stops the run with a message when a property of the reader does not hold.
inline void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "mismatch: %s\n", what);
        std::abort();
    }
}

// A scratch folder of this run (in memory where possible), removed at exit.
inline const std::string& Scratch() {
    static const std::string* const dir = [] {
        std::string t = (access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : std::string("/tmp")) +
                        "/fuzzrd.XXXXXX";
        if (!mkdtemp(t.data())) std::abort();
        auto* name = new std::string(t + "/");
        std::atexit([] { std::filesystem::remove_all(Scratch()); });
        return name;
    }();
    return *dir;
}

inline void Write(const std::string& f, std::string_view b) {
    std::ofstream o(f, std::ios::binary | std::ios::trunc);
    o.write(b.data(), static_cast<std::streamsize>(b.size()));
}

inline std::string Read(const std::string& f) {
    std::ifstream i(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(i), std::istreambuf_iterator<char>());
}

} // namespace fuzz
