#!/usr/bin/env bash
# The installed suite.
#
#   test_install.sh install BUILD DRIVER   cmake --install into a temporary prefix, then the
#                                          installed player run by two ordinary users (needs root
#                                          to switch users: skipped otherwise)
#   test_install.sh package BUILD          the Debian package: its files and its dependencies
#
# Exit status 77 means skipped.
set -euo pipefail

mode=$1
build=$2
driver=${3:-}

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*" >&2; exit 77; }

work=$(mktemp -d /tmp/qolby-install.XXXXXX)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
chmod 755 "$work"

programs=(qolby durnel tvctool)
[ -e "$build/program/mevix" ] && programs+=(mevix)
# The menu entries, the icon at every size and as SVG, and the AppStream data.
desktop_files=()
for id in qolby mevix durnel; do
    desktop_files+=("applications/example.kelvane.$id.desktop" "metainfo/example.kelvane.$id.metainfo.xml")
done
for size in 16 22 24 32 48 64 128 256; do desktop_files+=("icons/hicolor/${size}x$size/apps/qolby.png"); done
desktop_files+=(icons/hicolor/scalable/apps/qolby.svg)

case "$mode" in
install)
    [ "$(id -u)" -eq 0 ] || skip "run as root: the installed player is run as other users"
    for tool in setpriv xvfb-run; do command -v "$tool" >/dev/null || skip "$tool is missing"; done

    prefix=$work/prefix
    cmake --install "$build" --prefix "$prefix" >/dev/null
    folder=$prefix/lib/qolby

    # The layout: the program folder, and a relative link per program in bin/.
    for p in "${programs[@]}"; do
        [ -x "$folder/$p" ] || fail "$folder/$p is not installed"
        [ "$(readlink "$prefix/bin/$p")" = "../lib/qolby/$p" ] || fail "bin/$p is not a link into the program folder"
    done
    for f in channel.tvc help/index.htm ruffle/host.html play2.bmp; do
        [ -f "$folder/$f" ] || fail "$folder/$f is not installed"
    done
    [ ! -e "$folder/ruffle/.installed" ] || fail "the build's stamp file was installed"
    # The desktop's files under the prefix's share/.
    for f in "${desktop_files[@]}"; do
        [ -f "$prefix/share/$f" ] || fail "share/$f is not installed"
    done
    # A program started through its link finds its files in the program folder.
    [ "$("$prefix/bin/tvctool" list "$folder/channel.tvc" | wc -l)" -gt 1 ] || fail "tvctool through its link"

    snapshot() { (cd "$folder" && find . -printf '%p %s %T@ %m %u\n' | sort); }
    before=$(snapshot)

    # Everything the users reach is off the machine's network: every host is a closed local port.
    {
        echo "[update]"; echo "Server=127.0.0.1:9"
        echo "[maker]"; echo "HomePage=http://127.0.0.1:9/"; echo "EngineDownload=http://127.0.0.1:9/"
        echo "[weather]"; echo "Host=127.0.0.1:9"
        echo "[news]"
        for k in General Business Sports Lottery Entertainment Technology Auto Military; do echo "$k=127.0.0.1:9"; done
        echo "[search]"
        for k in MusicSearchHost FilmSiteHost WebSearchHost SoftSearchHost SoftSiteHost MediaSearchHost; do
            echo "$k=127.0.0.1:9"
        done
    } >"$work/endpoints.ini"
    install -m 755 "$driver" "$work/installed_player"
    # The users' virtual displays put their sockets here; made by root as the X servers expect.
    [ -d /tmp/.X11-unix ] || install -d -m 1777 /tmp/.X11-unix

    # Runs the driver as the user `uid` with a home of its own under $work.
    run_as() {
        local uid=$1 phase=$2 home=$work/home-$1
        mkdir -p "$home/run"
        chown -R "$uid" "$home"
        chmod 700 "$home/run"
        setpriv --reuid="$uid" --regid=nogroup --clear-groups \
            env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home/run" TMPDIR="$home" \
            QOLBY_ENDPOINTS="$work/endpoints.ini" QT_QPA_PLATFORM=xcb QTWEBENGINE_DISABLE_SANDBOX=1 \
            QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu QT_XCB_GL_INTEGRATION=none \
            xvfb-run -a -s "-screen 0 1280x1024x24" "$work/installed_player" "$phase" "$folder"
    }
    nobody=$(id -u nobody)
    other=$((nobody - 1))
    data=$work/home-$nobody/.local/share/qolby

    run_as "$nobody" save || fail "the first user could not save a channel and a preset"
    for f in user.tvc preset.dat config.sys; do
        [ -f "$data/$f" ] || fail "$f is not in the user's data folder"
    done
    [ "$(stat -c %a "$data")" = 700 ] || fail "the user's data folder is not private"
    run_as "$nobody" check || fail "a restart did not read the saved channel and preset back"
    run_as "$other" clean || fail "a second user sees the first user's files"
    [ ! -e "$work/home-$other/.local/share/qolby/preset.dat" ] || fail "the second user has a preset"

    [ "$(snapshot)" = "$before" ] || fail "the program folder changed: $(diff <(echo "$before") <(snapshot))"
    echo "installed into $prefix; two users ran the installed player; the program folder is unchanged"
    ;;
package)
    command -v cpack >/dev/null || skip "cpack is missing"
    command -v dpkg-deb >/dev/null || skip "dpkg-deb is missing"
    (cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack"; }
    deb=$(ls "$work"/*.deb)
    files=$(dpkg-deb -c "$deb")
    for p in "${programs[@]}"; do
        grep -Eq "^-rwxr-xr-x .* \./opt/qolby/lib/qolby/$p\$" <<<"$files" || fail "$p is not in the package"
        grep -Eq " \./opt/qolby/bin/$p -> \.\./lib/qolby/$p\$" <<<"$files" || fail "the link bin/$p is not in the package"
    done
    for f in channel.tvc help/index.htm ruffle/host.html .qolby-package; do
        grep -q " \./opt/qolby/lib/qolby/$f\$" <<<"$files" || fail "$f is not in the package"
    done
    # The licences where Debian keeps them; the Flash engine without its source maps.
    grep -q " \./usr/share/doc/qolby/copyright\$" <<<"$files" || fail "/usr/share/doc/qolby/copyright is not in the package"
    ! grep -q "\.js\.map\$" <<<"$files" || fail "the package carries source maps: $(grep "\.js\.map\$" <<<"$files" | head -3)"
    # The desktop finds its files under /usr/share; the programs are on the PATH through /usr/bin.
    for f in "${desktop_files[@]}"; do
        grep -q " \./usr/share/$f\$" <<<"$files" || fail "/usr/share/$f is not in the package"
    done
    ! grep -q " \./opt/qolby/share/" <<<"$files" || fail "the desktop's files are left under /opt/qolby/share"
    for p in qolby mevix durnel; do
        [ "$p" = mevix ] && [ ! -e "$build/program/mevix" ] && continue
        grep -Eq " \./usr/bin/$p -> /opt/qolby/lib/qolby/$p\$" <<<"$files" || fail "the link /usr/bin/$p is not in the package"
    done
    ! grep -Eq "(config\.sys|preset\.dat|keyword\.dat|user\.tvc|\.installed)\$" <<<"$files" ||
        fail "the package carries files of a user or of the build"

    # Dependencies found from the linked libraries, never a written list.
    depends=$(dpkg-deb -f "$deb" Depends)
    for lib in libc6 libstdc++6 libqt6widgets6 libqt6webenginewidgets6 libmpv2; do
        grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
    done
    grep -q "fonts-wqy-microhei" <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "the fonts are not recommended"
    grep -q "qt6-translations-l10n" <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "Qt's translations are not recommended"
    [ "$(dpkg-deb -f "$deb" Package)" = qolby ] || fail "package name"
    echo "$(basename "$deb"): Depends: $depends"
    ;;
*)
    echo "usage: test_install.sh install BUILD DRIVER | package BUILD" >&2
    exit 2
    ;;
esac
