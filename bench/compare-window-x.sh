#!/usr/bin/env bash
# Times "Eliminar todo" in the installed DeleteQuorlen, clicked through a private X server (Xvfb),
# from the click to the summary box's mapping, against the same program's command line, alternately,
# on identical fresh copies of the 200,000-file tree on tmpfs. Twice: with the real updater, which
# the window starts when it becomes active just before the click, and with a stand-in updater that
# exits at once. The harness's own cost, the same measure on an empty folder, is taken off both.
#
#   bench/compare-window-x.sh [runs]
#
# Runs inside a network namespace of its own (entered here after the build), so the updater's site
# and probe, on loopback, answer nothing and its check ends without a word.
# Environment: DQ_BENCH_BUILD (an already built, loopback-configured build folder; otherwise
# build-bench is built), DQ_BENCH_TMPFS (default /dev/shm), DQ_BENCH_CPUS (a taskset CPU list, such
# as 0,1: the X server, the programs and everything they start share only those cores, as on a
# smaller machine).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/trees.sh

runs=${1:-9}
enter_bench_namespace "$runs"

base=${DQ_BENCH_TMPFS:-/dev/shm}
scratch=$(mktemp -d "$base/dq-bench-window-x.XXXXXX")
xvfb_pid=
trap 'rm -rf "$scratch"; [ -z "$xvfb_pid" ] || kill "$xvfb_pid"' EXIT
install_under_xvfb "$scratch" 1280x800x24

# The same folder, its updater replaced by one that only says it was started.
cp -a "$scratch/app" "$scratch/app-quiet"
rm "$scratch/app-quiet/DeleteQuorlenUpdate"
printf '#!/bin/sh\n: >"%s"\n' "$scratch/quiet-started" >"$scratch/app-quiet/DeleteQuorlenUpdate"
chmod +x "$scratch/app-quiet/DeleteQuorlenUpdate"
make_tree tree "$scratch/template"

echo "200,000-file tree on $(findmnt -no FSTYPE -T "$base" | head -1), Xvfb, medians of $runs alternating runs," \
    "harness cost (an empty folder) taken off, cores $(taskset -cp $$ | sed 's/.*: //')"
for variant in updater quiet; do
    if [ $variant = updater ]; then
        app=$scratch/app mark="" what="with the updater started by the activation"
    else
        app=$scratch/app-quiet mark=$scratch/quiet-started what="with an updater that exits at once"
    fi
    results=$(python3 bench/window_x_runs.py "$app" "$scratch" "$runs" "$mark")
    pick() { awk -v m="$1" '$1 == m { print $2 }' <<<"$results" | median; }
    w=$(pick window) e=$(pick engine) we=$(pick window-empty) ee=$(pick engine-empty)
    wn=$(awk -v a="$w" -v b="$we" 'BEGIN { printf "%.4f", a - b }')
    en=$(awk -v a="$e" -v b="$ee" 'BEGIN { printf "%.4f", a - b }')
    printf '%s:\n' "$what"
    printf '  window (click to summary box) %7.4f s - empty %7.4f s = %7.4f s\n' "$w" "$we" "$wn"
    printf '  engine (--delete --list)      %7.4f s - empty %7.4f s = %7.4f s\n' "$e" "$ee" "$en"
    printf '  window/engine %s (without taking the harness off %s)\n' "$(ratio "$wn" "$en")" "$(ratio "$w" "$e")"
done
