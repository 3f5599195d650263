#!/usr/bin/env bash
# Builds everything with clang under AddressSanitizer and UndefinedBehaviorSanitizer, fuzzers
# included, and inside a private network namespace runs every test that does not start QtWebEngine,
# then each fuzzer for DQ_FUZZ_SECONDS seconds (60 unless set). Then builds the engine's tests and
# the cleaner alone under ThreadSanitizer and runs them the same way. Any report fails the run.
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

# ThreadSanitizer cannot share a build with AddressSanitizer: only what drives the engine's threads
# is built with it. Qt is not, so TSan misses an order that only Qt's own futexes give: the window's
# run (tst_deletionrun) hands its steps over through a QSemaphore and would report races that are
# not there, so it stays out. Qt also starts programs through clone() sharing the parent's memory,
# which TSan's clone interceptor does not survive, so the command-line test cannot start the program
# here; the built program is run directly instead, on a tree large enough to be shared among
# threads, on a terminal so that its status line's thread runs too.
tsan_tests=(tst_deletion tst_dryrun)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
    -DDQ_TSAN=ON -DDQ_WERROR=ON -C scripts/loopback-settings.cmake >/dev/null
cmake --build build-tsan --target "${tsan_tests[@]}" DeleteQuorlen
rm -f build-tsan/Testing/Temporary/LastTest*.log
tsan_only="^($(IFS='|'; echo "${tsan_tests[*]}"))\$"
tsan_scratch=$(mktemp -d)
$sudo env TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$PWD/scripts/tsan.supp" \
    unshare -n -- bash -c 'set -e
    ip link set lo up
    (cd build-tsan && ctest -R "$1" --output-on-failure 2>&1 | tee ctest-output.log; exit "${PIPESTATUS[0]}")
    for jobs in 1 8 ""; do
        mkdir -p "$3"/run/d{0..7}/sub
        for folder in "$3"/run/d*; do touch "$folder"/f{0..599} "$folder"/sub/f{0..9}; done
        printf "[MemoSection]\r\nLine0=%s\r\n" "$3/run" >"$3/list.ini"
        script -qec "\"$2\" --delete --list \"$3/list.ini\" ${jobs:+--jobs $jobs}" /dev/null </dev/null
        [ ! -e "$3/run" ] || { echo "DeleteQuorlen ${jobs:+--jobs $jobs} left $3/run behind" >&2; exit 1; }
    done' tsan "$tsan_only" "$PWD/build-tsan/bin/DeleteQuorlen" "$tsan_scratch" || status=$?
rm -rf "$tsan_scratch"
scripts/skipped.sh build-tsan --none-expected || status=1
exit $status
