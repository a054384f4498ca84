#!/usr/bin/env bash
# Loading 100 000 channels into the player's tree beside VLC, on a virtual display.
#
#   bench/run_channel_tree_bench.sh [bench_channel_tree options, e.g. --runs 9]
#
# QOLBY_BUILD_DIR names the build folder (default: build beside the sources). Needs xvfb-run
# and VLC (Debian packages xvfb and vlc).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QOLBY_BUILD_DIR:-$here/build}
bench=$build/bench/bench_channel_tree

if [ ! -x "$bench" ]; then
    echo "$bench not found: build the target bench_channel_tree first" >&2
    exit 1
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" \
    env QT_QPA_PLATFORM=xcb QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu \
    "$bench" "$@"
