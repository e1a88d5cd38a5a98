#!/bin/sh
# Builds the tests that run more than one thread with ThreadSanitizer into
# build-tsan/ and runs them: the party locks and the transmit ring shared
# with worker threads, the platform's loops and worker threads, the
# attendant queue's worker against the simulated PBX, and the capture's
# writer. Add the test of each new thread to TSAN_TESTS. Fails on any data
# race reported.
set -eu
cd "$(dirname "$0")/.."
TSAN_TESTS="pbx_mirror_test pbx_transmit_queue_test platform_tests queue_with_simulated_pbx_test core_with_simulated_pbx_test shared_link_with_simulated_pbx_test capture_test pbx_link_capture_test"

./scripts/setup-fuzz.sh
# Only those tests and what they link, not the whole tree.
cmake -S . -B build-tsan -G Ninja -DVORN_TSAN=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >/dev/null
# shellcheck disable=SC2086
ninja -C build-tsan $TSAN_TESTS >build-tsan/build.log 2>&1 || { cat build-tsan/build.log >&2; exit 1; }
regex=$(echo "$TSAN_TESTS" | sed 's/ /|/g')
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(pwd)/scripts/tsan-suppressions.txt" \
  ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" -R "^($regex)\$" "$@"
