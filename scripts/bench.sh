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
#   --jobs N         compile jobs for every build it makes, the baseline's
#                    included (default $VORN_JOBS, else every core).
set -eu
cd "$(dirname "$0")/.."
dir="${BUILD:-build}"
rev=""
while [ $# -gt 0 ]; do
  case "$1" in
    --baseline)
      [ $# -ge 2 ] || { echo "bench.sh: --baseline needs a revision" >&2; exit 2; }
      rev="$2"; shift 2 ;;
    --jobs)
      [ $# -ge 2 ] || { echo "bench.sh: --jobs needs a number" >&2; exit 2; }
      VORN_JOBS="$2"; export VORN_JOBS; shift 2 ;;
    *) break ;;
  esac
done
jobs="${VORN_JOBS:+-j $VORN_JOBS}"

./scripts/setup.sh
[ -f "$dir/build.ninja" ] || ./scripts/build.sh "$dir" >/dev/null
# shellcheck disable=SC2086
ninja -C "$dir" $jobs vorn53 pbxsim bench_floor >/dev/null

baseline=""
if [ -n "$rev" ]; then
  commit="$(git rev-parse --verify "$rev^{commit}")"
  out="$(pwd)/$dir/baseline-$commit"
  if [ ! -x "$out/bin/vorn53" ]; then
    src="$(mktemp -d "${TMPDIR:-/tmp}/vorn-baseline.XXXXXX")"
    trap 'git worktree remove --force "$src/tree" 2>/dev/null; rm -rf "$src"' EXIT
    git worktree add --detach --quiet "$src/tree" "$commit"
    cmake -S "$src/tree" -B "$out" -G Ninja -DVORN_TESTS=OFF >/dev/null
    # shellcheck disable=SC2086
    ninja -C "$out" $jobs vorn53 >/dev/null
  fi
  baseline="$out/bin/vorn53"
fi

if [ -n "$baseline" ]; then
  python3 scripts/bench.py --baseline-bin "$baseline" "$@"
else
  python3 scripts/bench.py "$@"
fi
