#!/usr/bin/env bash
# The player's start-up, memory and channel-start benchmarks beside mpv, on a virtual display.
#
#   bench/run_player_bench.sh [bench_player options, e.g. --runs 9]
#
# QOLBY_BUILD_DIR names the build folder (default: build beside the sources). Needs xvfb-run
# and the mpv program (Debian packages xvfb and mpv).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QOLBY_BUILD_DIR:-$here/build}
bench=$build/bench/bench_player

if [ ! -x "$bench" ]; then
    echo "$bench not found: build the target bench_player first" >&2
    exit 1
fi
if ! command -v mpv >/dev/null 2>&1; then
    echo "the mpv program is not installed (apt-get install mpv)" >&2
    exit 1
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" \
    env QT_QPA_PLATFORM=xcb QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu \
    "$bench" "$@"
