#!/usr/bin/env bash
# Fuzzes the program's whole jobs with AFL++, then replays everything found
# through a build with AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   fuzz/run.sh SECONDS [TARGET ...]     (targets: opts conf sym dat report)
#
# Every target runs in its own afl-fuzz process, all at once, for SECONDS, from
# the seeds in fuzz/seeds/TARGET and whatever an earlier run left in its queue.
# By default the fuzzed binary is instrumented only (fast); FUZZ_ASAN=1 fuzzes
# the sanitizer build itself (slower, catches memory errors at once). Findings
# land in fuzz/out/TARGET/default/{crashes,hangs}; the replay prints every
# input that the sanitizer build rejects. Needs afl++ (apt-get install afl++).
#
# Every job runs confined by Landlock to its scratch folder under $TMPDIR, so
# that an input naming an output elsewhere cannot write there, even as root.
# On Linux without Landlock the harness refuses to run jobs, and this script
# stops with its message before fuzzing.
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
afl-clang-fast++ -std=c++17 -O2 -g -Isrc/post -o build-fuzz/fuzz_fast fuzz/harness.cpp $srcs
binary=build-fuzz/fuzz_fast
[ "${FUZZ_ASAN:-0}" = 1 ] && binary=build-fuzz/fuzz_vivizur

# An empty options file is a job that does nothing; status 2 is the harness's
# own refusal.
probe_status=0
probe=$("$binary" opts /dev/null 2>&1 >/dev/null) || probe_status=$?
if [ "$probe_status" = 2 ]; then
  echo "$probe" >&2
  exit 2
fi

export AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1
# Inputs are small: an allocation above 256 MiB is a finding, not a need.
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:max_allocation_size_mb=256:allocator_may_return_null=0
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1
pids=()
for t in "${targets[@]}"; do
  seeds=$(mktemp -d)
  cp fuzz/seeds/"$t"/* "$seeds"/
  if [ -d "fuzz/out/$t/default/queue" ]; then
    find "fuzz/out/$t/default/queue" -maxdepth 1 -type f -exec cp {} "$seeds"/ \;
  fi
  rm -rf "fuzz/out/$t"
  mkdir -p "fuzz/out/$t"
  afl-fuzz -i "$seeds" -o "fuzz/out/$t" -V "$seconds" -m none -t 2000 \
    -x fuzz/dict.txt -- "$binary" "$t" @@ >"fuzz/out/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done

for t in "${targets[@]}"; do
  stats="fuzz/out/$t/default/fuzzer_stats"
  rejected=0
  replayed=0
  for f in fuzz/out/"$t"/default/{queue,crashes,hangs}/id:*; do
    [ -f "$f" ] || continue
    replayed=$((replayed + 1))
    if ! timeout 20 build-fuzz/fuzz_vivizur "$t" "$f" >/dev/null 2>/tmp/fuzz-replay.err; then
      if grep -qE 'Sanitizer|runtime error' /tmp/fuzz-replay.err; then
        rejected=$((rejected + 1))
        echo "$t: sanitizer report for $f"
        status=1
      fi
    fi
  done
  if [ -f "$stats" ]; then
    printf '%-7s %s, %s, %s, %s, replayed %d, sanitizer reports %d\n' "$t" \
      "$(grep -E '^execs_done' "$stats" | tr -s ' ')" \
      "$(grep -E '^run_time' "$stats" | tr -s ' ')" \
      "$(grep -E '^saved_crashes' "$stats" | tr -s ' ')" \
      "$(grep -E '^saved_hangs' "$stats" | tr -s ' ')" "$replayed" "$rejected"
  else
    echo "$t: no statistics (see fuzz/out/$t.log)"
  fi
done
exit $status
