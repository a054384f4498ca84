#!/usr/bin/env bash
# Sets up a Debian 12 machine for the suite and builds it.
#
#   bash tools/setup.sh run     install, build, and run the main job
#   bash tools/setup.sh test    install, build, and run every test (also under the sanitizers)
#                               and every fuzz target for 20 s
#   bash tools/setup.sh bench   install, build, and run the benchmarks
#   bash tools/setup.sh fuzz [SECONDS]   install clang, build the fuzz targets, run each SECONDS (60)
#
# Run as root (or with sudo available). Installs are idempotent.
set -euo pipefail

mode=${1:-test}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QOLBY_BUILD_DIR:-$here/build}
asan_build=${QOLBY_ASAN_BUILD_DIR:-$here/build-asan}
release_build=${QOLBY_RELEASE_BUILD_DIR:-$here/build-release}
fuzz_build=${QOLBY_FUZZ_BUILD_DIR:-$here/build-fuzz}
jobs=$(nproc)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

install_deps() {
    local pkgs=(
        build-essential cmake ninja-build pkg-config git curl ca-certificates
        qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-webengine-dev libqt6opengl6-dev libxcb1-dev
        libmpv-dev libcurl4-openssl-dev libzip-dev libssl-dev libxml2-dev
        libgtest-dev libgmock-dev libbenchmark-dev
        xvfb xauth ffmpeg fonts-wqy-microhei mpv xdg-utils qt6-translations-l10n
        weston qt6-wayland libgl1-mesa-dri libegl1 libgl1
        zip openssl
        desktop-file-utils appstream dbus-daemon
        "$@"
    )
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get update -qq
    as_root apt-get install -y -qq --no-install-recommends "${pkgs[@]}" >/dev/null
    # Node.js and npm bring the web package of the Flash engine; keep a newer Node if present.
    if ! command -v npm >/dev/null 2>&1; then
        as_root apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
    fi
}

build_suite() {
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$build" -j "$jobs"
}

# The libFuzzer targets, one per family of readers of outside input.
fuzz_targets=(fuzz_http_text fuzz_playlists fuzz_settings fuzz_catalogue fuzz_update_texts fuzz_guide
              fuzz_site_news fuzz_ticker_page fuzz_search_page)

# Builds the fuzz targets with clang (through ccache, so that a second build is quick) and runs
# each from its seeds (tests/fuzz/seeds/<target>, copied to a working corpus in the build folder so
# that the seeds stay as committed) for $1 seconds. Every target runs; a finding is written to the
# build folder as crash-*, timeout-* or oom-* and makes the function fail once all have run.
run_fuzz_targets() {
    local seconds=$1 t corpus seeds max_len failed=() launcher=()
    if command -v ccache >/dev/null 2>&1; then
        launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$here" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
        -DQOLBY_FUZZ=ON -DQOLBY_CORE_ONLY=ON -DQOLBY_BUILD_BENCH=OFF
    cmake --build "$fuzz_build" -j "$jobs" --target "${fuzz_targets[@]}"
    for t in "${fuzz_targets[@]}"; do
        corpus="$fuzz_build/fuzz-corpus/$t"
        mkdir -p "$corpus"
        seeds="$here/tests/fuzz/seeds/$t"
        [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
        # The address and HTML target compares with quadratic plain loops: small inputs only.
        max_len=65536
        [ "$t" = fuzz_http_text ] && max_len=4096
        echo "== $t: ${seconds} s"
        if ! (cd "$fuzz_build" && "./tests/$t" -max_len=$max_len -timeout=1 -rss_limit_mb=2048 \
            -max_total_time="$seconds" -print_final_stats=1 "$corpus" 2>&1 |
            grep -E "DONE|stat::number_of_executed_units|stat::peak_rss_mb|mismatch|ERROR|SUMMARY|Test unit written"); then
            failed+=("$t")
        fi
    done
    if [ ${#failed[@]} -gt 0 ]; then
        echo "Fuzz findings in: ${failed[*]} (see $fuzz_build)" >&2
        return 1
    fi
}

case "$mode" in
run)
    install_deps
    build_suite
    cd "$build/program"
    if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
        exec ./qolby
    fi
    echo "No display: the player starts on a virtual display (xvfb-run)." >&2
    exec xvfb-run -a -s "-screen 0 1280x1024x24" ./qolby
    ;;
test)
    install_deps clang ccache
    build_suite
    (cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 300)
    # The core libraries' tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
    cmake -S "$here" -B "$asan_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQOLBY_SANITIZE=ON -DQOLBY_CORE_ONLY=ON -DQOLBY_BUILD_BENCH=OFF
    cmake --build "$asan_build" -j "$jobs"
    (cd "$asan_build" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs" -L core --timeout 300)
    # The whole tree once more as a Release build (-O3), benchmarks included: the optimiser's
    # warnings are errors too. Of its tests only the core's run again (the rest ran above).
    cmake -S "$here" -B "$release_build" -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build "$release_build" -j "$jobs"
    (cd "$release_build" && ctest --output-on-failure -j "$jobs" -L core --timeout 300)
    # Every reader of outside input meets its fuzzer: each target 20 s from its seeds (a new
    # reader comes with a target and seeds of its own). A finding fails the command.
    run_fuzz_targets 20
    ;;
bench)
    # VLC is the peer of the channel tree's benchmark, fd (fdfind) and find of the disk walk's,
    # aria2 of the download manager's, xmllint (libxml2-utils) of the programme guide's
    # (GNU time measures the peak memory of both).
    install_deps vlc fd-find aria2 libxml2-utils time
    build_suite
    "$build/bench/bench_catalogue"
    "$build/bench/bench_http_text"
    "$build/bench/bench_http_transfer"
    "$build/bench/bench_durnel"
    "$build/bench/bench_mevix_search"
    "$build/bench/bench_guide"
    QOLBY_BUILD_DIR="$build" bash "$here/bench/run_on_display.sh" bench_mevix_window
    QOLBY_BUILD_DIR="$build" bash "$here/bench/run_on_display.sh" bench_mevix_download
    QOLBY_BUILD_DIR="$build" bash "$here/bench/run_on_display.sh" bench_player
    QOLBY_BUILD_DIR="$build" bash "$here/bench/run_on_display.sh" bench_channel_tree
    QOLBY_BUILD_DIR="$build" bash "$here/bench/run_on_display.sh" bench_ticker
    QOLBY_BUILD_DIR="$build" bash "$here/bench/run_on_display.sh" bench_editor
    ;;
fuzz)
    install_deps clang ccache
    run_fuzz_targets "${2:-60}"
    ;;
*)
    echo "usage: bash tools/setup.sh run|test|bench|fuzz [SECONDS]" >&2
    exit 2
    ;;
esac
