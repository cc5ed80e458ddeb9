#!/usr/bin/env bash
# Builds the fuzzing harness with AFL++ instrumentation, AddressSanitizer and
# UndefinedBehaviorSanitizer, then fuzzes each target for the given time.
#
#   fuzz/run.sh SECONDS [TARGET ...]     (targets: opts conf sym dat report)
#
# Each target runs in its own afl-fuzz process, all at once, from the seeds in
# fuzz/seeds/TARGET; findings land in fuzz/out/TARGET/default/{crashes,hangs}.
# Needs afl++ (apt-get install afl++).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET ...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(opts conf sym dat report)

mkdir -p build-fuzz
srcs=$(ls src/post/*.cpp | grep -v postmain.cpp)
AFL_USE_ASAN=1 AFL_USE_UBSAN=1 afl-clang-fast++ -std=c++17 -O1 -g -Isrc/post \
  -fno-sanitize-recover=undefined -o build-fuzz/fuzz_vivizur fuzz/harness.cpp $srcs

export AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1
# Inputs are small: an allocation above 256 MiB is a finding, not a need.
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:max_allocation_size_mb=256:allocator_may_return_null=0
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1
pids=()
for t in "${targets[@]}"; do
  mkdir -p "fuzz/out/$t"
  afl-fuzz -i "fuzz/seeds/$t" -o "fuzz/out/$t" -V "$seconds" -m none -t 2000 \
    -x fuzz/dict.txt -- build-fuzz/fuzz_vivizur "$t" @@ >"fuzz/out/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
for t in "${targets[@]}"; do
  stats="fuzz/out/$t/default/fuzzer_stats"
  if [ -f "$stats" ]; then
    printf '%-7s %s, %s, %s, %s\n' "$t" \
      "$(grep -E '^execs_done' "$stats" | tr -s ' ')" \
      "$(grep -E '^run_time' "$stats" | tr -s ' ')" \
      "$(grep -E '^saved_crashes' "$stats" | tr -s ' ')" \
      "$(grep -E '^saved_hangs' "$stats" | tr -s ' ')"
  else
    echo "$t: no statistics (see fuzz/out/$t.log)"
  fi
done
exit $status
