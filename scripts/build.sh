#!/bin/sh
# Configures and builds into build/ (or the folder given as $1, with extra
# CMake arguments after it). Every program lands in <folder>/bin. $VORN_JOBS,
# when set, caps the compile jobs (default: every core).
set -eu
cd "$(dirname "$0")/.."
dir="${1:-build}"
[ $# -gt 0 ] && shift
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
ninja -C "$dir" ${VORN_JOBS:+-j "$VORN_JOBS"}
