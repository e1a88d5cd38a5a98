#!/bin/sh
# Builds with ThreadSanitizer into build-tsan/ and runs, under it:
# - the tests whose code shares data with worker threads: the party locks
#   and the transmit ring, the platform's loops and worker threads, the
#   deferred-reply thread, the attendant queue's worker against the
#   simulated PBX, and the capture's writer (add the test of each new
#   thread to TSAN_TESTS);
# - the end-to-end runs in which the real server starts its threads: table
#   writes (the deferred-reply thread, with replies posted to the Qt loop)
#   and the attendant queue (its worker), with vorn53, pbxsim and vornclient
#   built with ThreadSanitizer too (TSAN_E2E).
# A unit test stops at its first report, shown in ctest's output. A program
# of an end-to-end run writes its reports into its sandbox, and the run
# prints them on standard error and fails (tests/e2e/vornrun.py).
set -eu
cd "$(dirname "$0")/.."
TSAN_TESTS="pbx_mirror_test pbx_transmit_queue_test platform_tests applink_reply_thread_test queue_with_simulated_pbx_test core_with_simulated_pbx_test shared_link_with_simulated_pbx_test capture_test pbx_link_capture_test"
TSAN_PROGRAMS="vorn53 pbxsim vornclient"
TSAN_E2E="e2e_client e2e_queue"

./scripts/setup-fuzz.sh
# Only those and what they link, not the whole tree.
cmake -S . -B build-tsan -G Ninja -DVORN_TSAN=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >/dev/null
# shellcheck disable=SC2086
ninja -C build-tsan $TSAN_TESTS $TSAN_PROGRAMS >build-tsan/build.log 2>&1 || { cat build-tsan/build.log >&2; exit 1; }
regex=$(echo "$TSAN_TESTS $TSAN_E2E" | sed 's/ /|/g')
# exitcode: a program that had a report ends with 66, whatever it would have.
TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$(pwd)/scripts/tsan-suppressions.txt" \
  ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" -R "^($regex)\$" "$@"
