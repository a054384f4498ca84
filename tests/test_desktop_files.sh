#!/usr/bin/env bash
# The desktop's files of the suite: the menu entries through desktop-file-validate, the AppStream
# data through appstreamcli (no warnings, no errors), each entry's launchable, the player's
# playlist types and link schemes, and the icons at the sizes their folders name.
#
#   test_desktop_files.sh SOURCE_DIR
#
# Exit status 77 means skipped (a validator is missing; tools/setup.sh installs both).
set -euo pipefail

src=$1
desktop=$src/data/desktop
icons=$src/data/icons

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing" >&2; exit 77; }
done

ids=(example.kelvane.qolby example.kelvane.mevix example.kelvane.durnel)
for id in "${ids[@]}"; do
    entry=$desktop/$id.desktop
    meta=$desktop/$id.metainfo.xml
    [ -f "$entry" ] || fail "$entry is missing"
    [ -f "$meta" ] || fail "$meta is missing"
    # Clean: not even a hint.
    out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate $entry: $out"
    [ -z "$out" ] || fail "desktop-file-validate $entry: $out"
    out=$(appstreamcli validate --no-net --no-color "$meta" 2>&1) || fail "appstreamcli $meta: $out"
    ! grep -Eq '^ *[EW]: ' <<<"$out" || fail "appstreamcli $meta: $out"
    grep -q "<id>$id</id>" "$meta" || fail "$meta does not name $id"
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$meta" || fail "$meta does not launch $id.desktop"
    grep -q '^Icon=qolby$' "$entry" || fail "$entry does not show the suite's icon"
    grep -q '^Name\[zh_CN\]=' "$entry" || fail "$entry has no Chinese name"
    grep -q '^Comment\[zh_CN\]=' "$entry" || fail "$entry has no Chinese comment"
done

# The player opens playlists and the stream links the desktop hands it.
player=$desktop/example.kelvane.qolby.desktop
grep -q '^Exec=qolby %U$' "$player" || fail "the player's Exec takes no addresses"
mime=$(sed -n 's/^MimeType=//p' "$player")
for type in audio/x-mpegurl application/vnd.apple.mpegurl audio/x-scpls \
    x-scheme-handler/mms x-scheme-handler/mmst x-scheme-handler/rtsp x-scheme-handler/pnm; do
    grep -q "\(^\|;\)$type;" <<<"$mime" || fail "the player does not take $type"
done

# Every icon is of the size of the folder it is installed into.
for size in 16 22 24 32 48 64 128 256; do
    png=$icons/qolby-$size.png
    [ -f "$png" ] || fail "$png is missing"
    read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [ "$w" = "$size" ] && [ "$h" = "$size" ] || fail "$png is ${w}x$h"
done
grep -q '<svg ' "$icons/qolby.svg" || fail "qolby.svg is no SVG"
echo "desktop entries, AppStream data and icons are valid"
