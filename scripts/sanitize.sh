#!/usr/bin/env bash
# Builds everything with clang under AddressSanitizer and UndefinedBehaviorSanitizer, fuzzers
# included, and inside a private network namespace runs every test that does not start QtWebEngine,
# then each fuzzer for DQ_FUZZ_SECONDS seconds (60 unless set). Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
    -DDQ_SANITIZE=ON -DDQ_BUILD_FUZZERS=ON -DDQ_WERROR=ON -DDQ_FUZZ_SECONDS="${DQ_FUZZ_SECONDS:-60}" \
    -C scripts/loopback-settings.cmake >/dev/null
cmake --build build-sanitize
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
rm -f build-sanitize/Testing/Temporary/LastTest*.log
status=0
$sudo env \
    ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    unshare -n -- bash -c 'ip link set lo up && cd build-sanitize &&
    ctest -LE "webengine|fuzz" --output-on-failure 2>&1 | tee ctest-output.log; exit "${PIPESTATUS[0]}"' ||
    status=$?
scripts/skipped.sh build-sanitize --none-expected || status=1
$sudo unshare -n -- bash -c 'ip link set lo up && cd build-sanitize && ctest -L fuzz -j2 --output-on-failure' ||
    status=$?
exit $status
