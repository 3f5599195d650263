#!/usr/bin/env bash
# Lists what the last ctest run in a build folder skipped: the tests ctest did not run, and the
# QtTest cases that skipped themselves, each with its reason. With --none-expected (the tests ran
# as root, which can host every case) any skip fails, so a case that stops running is noticed.
set -euo pipefail
build="$1"
none_expected="${2:-}"
skipped=$(
    {
        grep -hE '\*\*\*(Skipped|Not Run)' "$build/ctest-output.log" 2>/dev/null || true
        grep -h '^SKIP   :' "$build"/Testing/Temporary/LastTest*.log 2>/dev/null || true
    } | sort -u
)
if [ -z "$skipped" ]; then
    echo "Skipped: none"
    exit 0
fi
echo "Skipped: $(wc -l <<<"$skipped")"
echo "$skipped"
if [ "$none_expected" = "--none-expected" ]; then
    echo "These ran as root, where no case should skip." >&2
    exit 1
fi
