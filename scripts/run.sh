#!/usr/bin/env bash
# Builds Delete Quorlen (release settings) and starts the cleaner from the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DDQ_BUILD_TESTS=OFF >/dev/null
cmake --build build-release
exec build-release/bin/DeleteQuorlen
