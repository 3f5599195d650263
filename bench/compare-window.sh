#!/usr/bin/env bash
# Times "Eliminar todo" in the real main window, from the click to the summary box, against the
# headless engine, alternately, on identical fresh copies of the 200,000-file tree on tmpfs.
#
#   bench/compare-window.sh [runs] [offscreen|xvfb]
#
# offscreen (the default) draws into memory; xvfb starts a private X server and runs the window as
# an X client, so the drawing goes through a real server sharing the machine's cores.
#
# Environment: DQ_BENCH_WINDOW (an already built dq_bench_window; otherwise it is built in
# build-bench), DQ_BENCH_TMPFS (default /dev/shm).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/trees.sh

runs=${1:-5}
display_kind=${2:-offscreen}
base=${DQ_BENCH_TMPFS:-/dev/shm}
program=${DQ_BENCH_WINDOW:-}
if [ -z "$program" ]; then
    build_bench dq_bench_window
    program=$PWD/build-bench/bin/dq_bench_window
fi


scratch=$(mktemp -d "$base/dq-bench-window.XXXXXX")
xvfb_pid=
trap 'rm -rf "$scratch"; [ -z "$xvfb_pid" ] || kill "$xvfb_pid"' EXIT
platform=offscreen
if [ "$display_kind" = xvfb ]; then
    exec {displayfd}<> <(:)
    Xvfb -displayfd "$displayfd" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    read -r -t 10 -u "$displayfd" display_number
    export DISPLAY=":$display_number"
    platform=xcb
fi
make_tree tree "$scratch/template"
window=() engine=()
for ((i = 0; i < runs; i++)); do
    # Each takes the first place in turn: a run just after another one is slowed by the kernel still
    # freeing what the other one deleted.
    order=(window engine)
    ((i % 2 == 0)) || order=(engine window)
    for mode in "${order[@]}"; do
        cp -a "$scratch/template" "$scratch/run"
        sync
        seconds=$(QT_QPA_PLATFORM=$platform "$program" --$mode "$scratch/run")
        [ ! -e "$scratch/run" ] || { echo "error: the $mode run left $scratch/run behind" >&2; exit 1; }
        if [ $mode = window ]; then window+=("$seconds"); else engine+=("$seconds"); fi
    done
done
w=$(printf '%s\n' "${window[@]}" | median)
e=$(printf '%s\n' "${engine[@]}" | median)
echo "200,000-file tree on $(findmnt -no FSTYPE -T "$base" | head -1), $display_kind, medians of $runs alternating runs"
printf 'window (click to summary box) %7.4f s | engine %7.4f s | window/engine %s\n' "$w" "$e" "$(ratio "$w" "$e")"
