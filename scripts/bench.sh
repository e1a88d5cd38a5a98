#!/bin/sh
# The harness figures (scripts/bench.py) against the release build in build/.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh build >/dev/null
VORN_BIN_DIR="$(pwd)/build/bin" python3 scripts/bench.py "$@"
