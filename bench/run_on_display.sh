#!/usr/bin/env bash
# Runs one of the benchmarks that need the player's real window on a virtual display.
#
#   bench/run_on_display.sh bench_player [--runs 9 ...]        start-up, memory, channel start beside mpv
#   bench/run_on_display.sh bench_channel_tree [--runs 9 ...]  100 000 channels into the tree beside VLC
#   bench/run_on_display.sh bench_durnel [--rounds 7]          the disk search beside find and fdfind
#   bench/run_on_display.sh bench_mevix_window                 the search window while 10 000 results arrive
#   bench/run_on_display.sh bench_ticker [--rounds 3]          the news strip during a 2 MB analysis; its CPU cost
#   bench/run_on_display.sh bench_editor [--runs 3 ...]        the channel editor on 100 000 channels
#   bench/run_on_display.sh bench_mevix_download [--rounds 3]  the download window beside aria2c
#
# QOLBY_BUILD_DIR names the build folder (default: build beside the sources). Needs xvfb-run,
# and the peer program: mpv for bench_player, VLC for bench_channel_tree (Debian packages xvfb,
# mpv, vlc).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QOLBY_BUILD_DIR:-$here/build}
name=${1:?usage: run_on_display.sh bench_player|bench_channel_tree|bench_durnel|bench_mevix_window|bench_ticker|bench_editor|bench_mevix_download [options]}
shift
bench=$build/bench/$name

if [ ! -x "$bench" ]; then
    echo "$bench not found: build the target $name first" >&2
    exit 1
fi
if [ "$name" = bench_mevix_download ] && ! command -v aria2c >/dev/null 2>&1; then
    echo "the aria2c program is not installed (apt-get install aria2)" >&2
    exit 1
fi
if [ "$name" = bench_player ] && ! command -v mpv >/dev/null 2>&1; then
    echo "the mpv program is not installed (apt-get install mpv)" >&2
    exit 1
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" \
    env QT_QPA_PLATFORM=xcb QTWEBENGINE_DISABLE_SANDBOX=1 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu \
    "$bench" "$@"
