#!/usr/bin/env bash
# Builds Delete Quorlen with its site and probe on loopback and runs every test inside a private
# network namespace where only loopback is up, so nothing a test does can leave the machine. The
# tests run as root, so every case runs: the summary lists any skip and a skip fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake -S . -B build-tests -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDQ_WERROR=ON -C scripts/loopback-settings.cmake >/dev/null
cmake --build build-tests
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
rm -f build-tests/Testing/Temporary/LastTest*.log
status=0
$sudo unshare -n -- bash -c 'ip link set lo up && cd build-tests &&
    ctest --output-on-failure "$@" 2>&1 | tee ctest-output.log; exit "${PIPESTATUS[0]}"' ctest "$@" || status=$?
scripts/skipped.sh build-tests --none-expected || status=1
exit $status
