#!/usr/bin/env bash
# Builds the program and its tests twice, plainly with g++ and with
# AddressSanitizer and UndefinedBehaviorSanitizer with clang++, and runs every
# test in both builds, so that neither compiler can break the build unseen.
# Each build has its own folder, so that neither reconfigures build/, where
# the README builds the program with the default compiler. Ends with the
# cases that each build skipped and why (tests/tools/skipped.py), and with
# the status of the last ctest that ran: a failing build stops at once.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
runs=()

list_skipped() {
  local run build what
  echo
  echo "Skipped cases and why:"
  for run in "${runs[@]}"; do
    build=${run%%:*} what=${run#*:}
    echo "$build ($what):"
    python3 tests/tools/skipped.py "$build" "$build/ctest-output.txt"
  done
}

# Runs ctest in a build folder, keeping what it prints for the skip list.
run_ctest() {
  local build=$1 what=$2 status=0
  runs+=("$build:$what")
  ctest --test-dir "$build" --output-on-failure -j"$jobs" | tee "$build/ctest-output.txt" ||
    status=$?
  if [ "$status" != 0 ]; then
    list_skipped
    exit "$status"
  fi
}

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ -DCMAKE_CXX_FLAGS=-Werror >/dev/null
cmake --build build-test -j"$jobs"
run_ctest build-test "g++"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVIVIZUR_SANITIZE=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-Werror >/dev/null
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-sanitize "clang++ with sanitizers"
list_skipped
