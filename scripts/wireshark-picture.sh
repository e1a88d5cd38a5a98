#!/bin/sh
# Makes the README's picture of Wireshark reading a golden capture with the
# dissector (docs/images/wireshark.png), on a virtual display. Needs the
# Debian packages wireshark, xvfb, xdotool, x11-apps and netpbm; not run by
# the tests. Builds into build/ (or the folder given as $1) first.
set -eu
cd "$(dirname "$0")/.."
dir="${1:-build}"
./scripts/build.sh "$dir"
for p in wireshark Xvfb xdotool xwd pnmtopng; do
  command -v "$p" >/dev/null || { echo "$p is missing (apt-get install wireshark xvfb xdotool x11-apps netpbm)" >&2; exit 1; }
done
home=$(mktemp -d)
display=:97
trap 'kill $ws $xvfb 2>/dev/null || true; rm -rf "$home"' EXIT
Xvfb $display -screen 0 1280x860x24 -nolisten tcp &
xvfb=$!
sleep 1
# A profile of its own: no welcome, the details pane large enough to read.
mkdir -p "$home/.config/wireshark"
printf 'gui.geometry_main_width: 1280\ngui.geometry_main_height: 860\n' > "$home/.config/wireshark/recent_common"
printf 'gui.byte_view_show: FALSE\ngui.geometry_main_upper_pane: 230\n' > "$home/.config/wireshark/recent"
HOME=$home XDG_CONFIG_HOME=$home/.config DISPLAY=$display \
  wireshark -X lua_script:"$dir/wireshark/vorn.lua" -r tests/golden/switchboard-vorn53.pcapng -g 22 \
  -o gui.packet_list_show_related:FALSE >/dev/null 2>&1 &
ws=$!
window=
for _ in $(seq 60); do
  window=$(DISPLAY=$display xdotool search --onlyvisible --name 'switchboard-vorn53' 2>/dev/null | head -1) && [ -n "$window" ] && break
  sleep 0.5
done
[ -n "$window" ] || { echo "Wireshark did not show its window" >&2; exit 1; }
DISPLAY=$display xdotool windowmove "$window" 0 0 windowsize "$window" 1280 860
sleep 2
row=$((230 + 135))
# The frame's protocol opened: click the first row of the details, go down
# to the third, open its subtrees.
DISPLAY=$display xdotool mousemove --window "$window" 120 "$row" click 1
sleep 0.3
DISPLAY=$display xdotool key Down Down shift+Right
sleep 2
DISPLAY=$display xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > docs/images/wireshark.png
echo "picture made: docs/images/wireshark.png"
