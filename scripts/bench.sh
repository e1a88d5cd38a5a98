#!/bin/sh
# Measures the server against its floors in one run (a report, not a gate):
# builds what it needs into build/ (or $BUILD), then runs scripts/bench.py
# with the arguments given (--events, --rate, --idle, --apps).
set -eu
cd "$(dirname "$0")/.."
dir="${BUILD:-build}"
./scripts/setup.sh
[ -f "$dir/build.ninja" ] || ./scripts/build.sh "$dir" >/dev/null
ninja -C "$dir" vorn53 pbxsim bench_floor >/dev/null
exec python3 scripts/bench.py "$@"
