#!/bin/sh
# Runs a test program on a headless Wayland compositor of its own:
#   run_wayland.sh WESTON PROGRAM [ARGS...]
# The compositor gets a private runtime folder and socket and ends with the program.
set -u
weston=$1
shift
runtime=$(mktemp -d) || exit 1
chmod 700 "$runtime"
socket=qolby-test-$$
XDG_RUNTIME_DIR=$runtime "$weston" --no-config --backend=headless-backend.so --width=1280 --height=1024 \
    --socket="$socket" --idle-time=0 >"$runtime/weston.log" 2>&1 &
compositor=$!
# The socket appears once the compositor listens (bounded wait).
tries=0
while [ ! -S "$runtime/$socket" ]; do
    if ! kill -0 "$compositor" 2>/dev/null || [ "$tries" -ge 100 ]; then
        echo "the Wayland compositor did not start:" >&2
        cat "$runtime/weston.log" >&2
        kill "$compositor" 2>/dev/null
        rm -rf "$runtime"
        exit 1
    fi
    tries=$((tries + 1))
    sleep 0.1
done
# The socket by its full path: a test may point XDG_RUNTIME_DIR elsewhere before it connects.
XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=$runtime/$socket QT_QPA_PLATFORM=wayland "$@"
status=$?
kill "$compositor" 2>/dev/null
wait "$compositor" 2>/dev/null
rm -rf "$runtime"
exit $status
