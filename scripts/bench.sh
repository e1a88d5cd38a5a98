#!/bin/sh
# Measures the server against its floors and goals in one run (a report, not
# a gate): builds what it needs into build/ (or $BUILD), then runs
# scripts/bench.py with the other arguments given (--events, --rate, --idle,
# --apps, --cycles).
#
#   --baseline REV   also measures the vorn53 of revision REV, side by side
#                    in the same run: REV is built once, from a temporary git
#                    worktree, into a build folder of its own
#                    (<build>/baseline-<commit>), which later runs reuse.
set -eu
cd "$(dirname "$0")/.."
dir="${BUILD:-build}"
./scripts/setup.sh
[ -f "$dir/build.ninja" ] || ./scripts/build.sh "$dir" >/dev/null
ninja -C "$dir" vorn53 pbxsim bench_floor >/dev/null

baseline=""
if [ "${1:-}" = "--baseline" ]; then
  [ $# -ge 2 ] || { echo "bench.sh: --baseline needs a revision" >&2; exit 2; }
  commit="$(git rev-parse --verify "$2^{commit}")"
  shift 2
  out="$(pwd)/$dir/baseline-$commit"
  if [ ! -x "$out/bin/vorn53" ]; then
    src="$(mktemp -d "${TMPDIR:-/tmp}/vorn-baseline.XXXXXX")"
    trap 'git worktree remove --force "$src/tree" 2>/dev/null; rm -rf "$src"' EXIT
    git worktree add --detach --quiet "$src/tree" "$commit"
    cmake -S "$src/tree" -B "$out" -G Ninja -DVORN_TESTS=OFF >/dev/null
    ninja -C "$out" vorn53 >/dev/null
  fi
  baseline="$out/bin/vorn53"
fi

if [ -n "$baseline" ]; then
  python3 scripts/bench.py --baseline-bin "$baseline" "$@"
else
  python3 scripts/bench.py "$@"
fi
