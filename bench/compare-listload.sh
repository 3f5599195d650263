#!/usr/bin/env bash
# Times loading a list file of 10,000 and of 100,000 lines, as the window and the command line load
# it, against QSettings reading the same keys; prints the medians and their ratio. A list of 100,000
# lines should load in well under a second.
#
#   bench/compare-listload.sh [runs]
#
# Environment: DQ_BENCH_LISTLOAD (an already built dq_bench_listload; otherwise it is built in
# build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/trees.sh

runs=${1:-5}
program=${DQ_BENCH_LISTLOAD:-}
if [ -z "$program" ]; then
    build_bench dq_bench_listload
    program=$PWD/build-bench/bin/dq_bench_listload
fi


scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf '%-8s %10s %10s %8s   %10s %10s %8s\n' lines "ours (s)" "QSettings" ratio "ours cpu" "QSettings" ratio
for lines in 10000 100000; do
    list="$scratch/list-$lines.ini"
    make_list "$lines" "$list"
    ours=() peer=() oursCpu=() peerCpu=()
    for ((i = 0; i < runs; i++)); do
        read -r seconds cpu count < <("$program" --ours "$list")
        [ "$count" = "$lines" ] || { echo "error: ours loaded $count of $lines lines" >&2; exit 1; }
        ours+=("$seconds") oursCpu+=("$cpu")
        read -r seconds cpu count < <("$program" --qsettings "$list")
        [ "$count" = "$lines" ] || { echo "error: QSettings loaded $count of $lines lines" >&2; exit 1; }
        peer+=("$seconds") peerCpu+=("$cpu")
    done
    ratio() { awk -v o="$1" -v p="$2" 'BEGIN { printf "%.2f", o / p }'; }
    o=$(printf '%s\n' "${ours[@]}" | median)
    p=$(printf '%s\n' "${peer[@]}" | median)
    oc=$(printf '%s\n' "${oursCpu[@]}" | median)
    pc=$(printf '%s\n' "${peerCpu[@]}" | median)
    printf '%-8s %10s %10s %8s   %10s %10s %8s\n' "$lines" "$o" "$p" "$(ratio "$o" "$p")" "$oc" "$pc" "$(ratio "$oc" "$pc")"
done
