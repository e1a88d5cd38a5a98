#!/bin/sh
# Builds the fuzz targets (clang, libFuzzer, ASan and UBSan) into build-fuzz/
# and runs every one of them for SECONDS (default 60), FUZZ_JOBS at a time
# (default: the number of cores, at most 5). Fails when any target reports a
# crash, a leak, a time-out, running out of memory or a sanitizer finding;
# the input that did it is kept in build-fuzz/fuzz-out/<target>/.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     e.g. scripts/fuzz.sh 600 dispatcher
#
# Each run starts from the seeds in fuzz/corpus/<target> and what earlier
# runs found (build-fuzz/fuzz-out/<target>/corpus), with the dictionary
# fuzz/dict/<target>.dict. At the end a table gives each target's runs, its
# coverage (cov: code edges, ft: features) and its corpus.
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-60}"
[ $# -gt 0 ] && shift
targets="${*:-app_frame dispatcher pbx_receive pbx_messages settings debug_port locator probe szdd}"

./scripts/setup-fuzz.sh
# Only the targets and what they link, not the whole tree.
cmake -S . -B build-fuzz -G Ninja -DVORN_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >/dev/null
ninja -C build-fuzz fuzzers >build-fuzz/build.log 2>&1 || { cat build-fuzz/build.log >&2; exit 1; }

cores=$(nproc)
jobs="${FUZZ_JOBS:-$(( cores < 5 ? cores : 5 ))}"
out="build-fuzz/fuzz-out"
mkdir -p "$out"

# Inputs longer than the seeds: libFuzzer would otherwise keep to about the
# longest seed, and the dispatcher's frames run to 2000 bytes in several reads.
max_len_of() {
  case "$1" in
    dispatcher) echo 8192 ;;
    pbx_receive | pbx_messages) echo 4096 ;;
    *) echo 0 ;;  # libFuzzer's own guess from the corpus
  esac
}

run_one() {
  t="$1"
  d="$out/$t"
  mkdir -p "$d/corpus"
  rm -f "$d"/crash-* "$d"/leak-* "$d"/timeout-* "$d"/oom-*
  # A UBSan finding ends the run like a crash (the build does not recover).
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "build-fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len="$(max_len_of "$t")" -timeout=10 -rss_limit_mb=2560 \
      -print_final_stats=1 -artifact_prefix="$d/" -dict="fuzz/dict/$t.dict" \
      "$d/corpus" "fuzz/corpus/$t" >"$d/log" 2>&1; then
    echo ok >"$d/result"
  else
    echo "FAILED (exit $?)" >"$d/result"
  fi
}

echo "fuzz: $seconds s per target, $jobs at a time" >&2
running=0
for t in $targets; do
  [ -x "build-fuzz/fuzz/fuzz_$t" ] || { echo "fuzz: no target $t" >&2; exit 2; }
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n 2>/dev/null || wait
    running=$((running - 1))
  fi
done
wait

failed=0
printf '%-14s %12s %8s %8s %8s %8s  %s\n' target runs cov ft corpus longest result
for t in $targets; do
  d="$out/$t"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$d/log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$d/log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$d/log" | tail -1 | cut -d' ' -f2)
  longest=$(find "$d/corpus" "fuzz/corpus/$t" -type f -printf '%s\n' | sort -n | tail -1)
  files=$(find "$d/corpus" -type f | wc -l)
  result=$(cat "$d/result")
  printf '%-14s %12s %8s %8s %8s %8s  %s\n' "$t" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$files" "${longest:-?}" "$result"
  if [ "$result" != ok ]; then
    failed=1
    grep -E -m 5 'ERROR|SUMMARY|runtime error' "$d/log" >&2 || true
    ls "$d"/crash-* "$d"/leak-* "$d"/timeout-* "$d"/oom-* 2>/dev/null >&2 || true
  fi
done
exit "$failed"
