#!/bin/sh
# The fault soak against the sanitizer build: vorn53 and pbxsim from
# build-asan/ (built here when missing), 96 applications with churn, every
# link fault of the simulator, for SECONDS (default 600). Prints its figures
# as a table and fails when a check does (tests/e2e/soak.py says which).
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-600}"
./scripts/setup.sh
./scripts/build.sh build-asan -DVORN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
VORN_BIN_DIR="$(pwd)/build-asan/bin" python3 tests/e2e/soak.py "$seconds"
