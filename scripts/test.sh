#!/bin/sh
# Sets up the machine, builds, and runs every test.
#   ./scripts/test.sh [-j N | --jobs N] [ctest arguments...]
# N (also $VORN_JOBS) caps the compile jobs and the tests run at once, for a
# small or shared machine; the default is every core.
set -eu
cd "$(dirname "$0")/.."
jobs="${VORN_JOBS:-}"
case "${1:-}" in
  -j|--jobs) jobs="${2:?$1 needs a number}"; shift 2 ;;
  -j*) jobs="${1#-j}"; shift ;;
  --jobs=*) jobs="${1#--jobs=}"; shift ;;
esac
[ -n "$jobs" ] || jobs=$(nproc)
case "$jobs" in
  ''|*[!0-9]*|0) echo "test.sh: the job count must be a number from 1 up, not '$jobs'" >&2; exit 2 ;;
esac
export VORN_JOBS="$jobs"
./scripts/setup.sh
./scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$jobs" "$@"
