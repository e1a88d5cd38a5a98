#!/bin/sh
# Sets up the machine, builds, and runs the server against the PBX simulator,
# which plays a busy morning at the switchboard (sim/scenarios/morning.txt;
# other pbxsim options may be given instead, e.g. --scenario FILE).
#
# Everything the demo writes stays in build/demo: the server's settings file,
# the simulator's pseudo-terminal link (build/demo/dev/COM1), its control
# socket and traffic record, and a fake clock (so the PBX's clock never sets
# the machine's). Close the server window (or press Ctrl-C) to end both.
set -eu
# Files named on the command line are relative to where the demo was started.
here="$PWD"
cd "$(dirname "$0")/.."
args=""
expect_file=0
for a in "$@"; do
  if [ "$expect_file" = 1 ] && [ "${a#/}" = "$a" ]; then a="$here/$a"; fi
  expect_file=0
  case "$a" in --scenario|--config|--record) expect_file=1 ;; esac
  args="$args$(printf '%s' "$a" | sed "s/'/'\\\\''/g; s/^/'/; s/\$/'/") "
done
eval "set -- $args"
./scripts/setup.sh
./scripts/build.sh build

demo="$PWD/build/demo"
mkdir -p "$demo/dev"
[ -f "$demo/clock" ] || echo 0 > "$demo/clock"
ini="$demo/vorn53.ini"
if [ ! -f "$ini" ]; then
  printf '[Serial]\r\nPorta=COM1\r\n' > "$ini"
fi
# The simulated PBX's attendants 10 and 11, so that the server's default
# mode has a queue to answer; settings of your own in [PABX] stay.
grep -qi '^\[PABX\]' "$ini" || printf '[PABX]\r\nAtendedores=11,12,\r\n' >> "$ini"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # Nobody can click "Aceito os termos" without a display: accept them in
  # this demo folder only, and run the window offscreen.
  export QT_QPA_PLATFORM=offscreen
  grep -q '^Aceito=OK' "$ini" || printf '[Termos]\r\nAceito=OK\r\n' >> "$ini"
  echo "demo: no display; the server runs offscreen (UI trace in $demo/ui.jsonl)"
  export VORN_UI_TRACE="$demo/ui.jsonl"
fi

rm -f "$demo/pbxsim.sock"
[ $# -gt 0 ] || set -- --scenario "$PWD/sim/scenarios/morning.txt"
VORN_FAKE_CLOCK="$demo/clock" ./build/bin/pbxsim --link "$demo/dev/COM1" --control "$demo/pbxsim.sock" --record "$demo/pbxsim.jsonl" "$@" \
  </dev/null >"$demo/pbxsim.log" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
# Ctrl-C reaches the server too, which shuts down in order; the demo ends
# with it, and with its exit status.
trap ':' INT TERM
for _ in $(seq 50); do
  [ -e "$demo/dev/COM1" ] && break
  kill -0 "$sim" 2>/dev/null || break
  sleep 0.1
done
if [ ! -e "$demo/dev/COM1" ]; then
  echo "demo: pbxsim did not start; its output ($demo/pbxsim.log):" >&2
  cat "$demo/pbxsim.log" >&2
  exit 1
fi

echo "demo: PBX simulator on $demo/dev/COM1 (control: $demo/pbxsim.sock)"
echo "demo: server settings in $demo/vorn53.ini; applications connect to TCP port 2000"
echo "demo: watch it with: VORN_PASSWORD=234 build/bin/vornclient --port 2000 --follow"
VORN_WINDIR="$demo" VORN_FAKE_CLOCK="$demo/clock" ./build/bin/vorn53
