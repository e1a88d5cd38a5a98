#!/bin/sh
# The fault soak against the sanitizer build: vorn53 and pbxsim from
# build-asan/ (built here when missing), applications with churn, squatters
# that never log on, pbxsim killed and started again, the serial device
# removed and created again, a device that takes no writes, guessing from
# many addresses, and every link fault of the simulator, for SECONDS
# (default 600; CI runs 120, which leaves out the 26 s unplugging). Prints its
# figures as a table and fails when a check does (tests/e2e/soak.py says
# which); SOAK_SEED changes its random choices, SOAK_VERBOSE=1 shows each
# fault as it is played.
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-600}"
./scripts/setup.sh
./scripts/build.sh build-asan -DVORN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
VORN_BIN_DIR="$(pwd)/build-asan/bin" python3 tests/e2e/soak.py "$seconds"
