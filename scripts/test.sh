#!/usr/bin/env bash
# Builds Delete Quorlen with its site and probe on loopback and runs every test inside a private
# network namespace where only loopback is up, so nothing a test does can leave the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-tests -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDQ_MAKER_SITE=http://127.0.0.1:18473 -DDQ_PROBE_ADDRESS=127.0.0.1 \
    -DDQ_VIRUSTOTAL_SITE=http://127.0.0.1:18474 >/dev/null
cmake --build build-tests
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
exec $sudo unshare -n -- bash -c 'ip link set lo up && cd build-tests && ctest --output-on-failure "$@"' ctest "$@"
