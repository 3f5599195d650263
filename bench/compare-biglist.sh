#!/usr/bin/env bash
# Times the main window holding a generated list of 100,000 lines against the goals it must meet:
# "Guardar" (click to the next paint, goal 0.2 s), the preview (request to first paint, goal 0.5 s,
# and at most 100 MB resident above the window alone), a key typed at the end of the list (press to
# paint at scale 1, goal 16 ms; the same with two lines shows whether a key costs more with the list's
# length) and start-up to the first paint (goal: within 0.3 s of start-up with two lines). Prints the
# medians of the runs and each one's ratio to its goal (below 1 meets it).
#
#   bench/compare-biglist.sh [runs] [offscreen|xvfb|both]
#
# offscreen draws into memory; xvfb starts a private X server and runs the window as an X client.
# Environment: DQ_BENCH_BIGLIST (an already built dq_bench_biglist; otherwise it is built in
# build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/trees.sh

runs=${1:-9}
kinds=${2:-both}
[ "$kinds" = both ] && kinds="offscreen xvfb"
program=${DQ_BENCH_BIGLIST:-}
if [ -z "$program" ]; then
    build_bench dq_bench_biglist
    program=$PWD/build-bench/bin/dq_bench_biglist
fi

scratch=$(mktemp -d)
xvfb_pid=
trap 'rm -rf "$scratch"; [ -z "$xvfb_pid" ] || kill "$xvfb_pid"' EXIT
make_list 100000 "$scratch/big.ini"
make_list 2 "$scratch/small.ini"

# Medians of the runs of one mode on one list: one column per figure the program prints.
measure() {
    local mode=$1 list=$2 out=$scratch/out
    : >"$out"
    for ((i = 0; i < runs; i++)); do
        QT_SCALE_FACTOR=1 "$program" "--$mode" "$list" >>"$out"
    done
    local columns
    columns=$(head -1 "$out" | wc -w)
    for ((c = 1; c <= columns; c++)); do
        cut -d' ' -f"$c" "$out" | median
    done | paste -sd' '
}

for kind in $kinds; do
    export QT_QPA_PLATFORM=offscreen
    if [ "$kind" = xvfb ]; then
        if [ -z "$xvfb_pid" ]; then
            exec {displayfd}<> <(:)
            Xvfb -displayfd "$displayfd" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
            xvfb_pid=$!
            read -r -t 10 -u "$displayfd" display_number
            export DISPLAY=":$display_number"
        fi
        export QT_QPA_PLATFORM=xcb
    fi
    echo "100,000-line list, $kind, medians of $runs runs"
    save=$(measure save "$scratch/big.ini")
    read -r show memory < <(measure preview "$scratch/big.ini")
    read -r typeBig firstBig < <(measure type "$scratch/big.ini")
    read -r typeSmall firstSmall < <(measure type "$scratch/small.ini")
    # Start-ups alternate, so that neither list always comes first.
    big=() small=()
    for ((i = 0; i < runs; i++)); do
        if ((i % 2 == 0)); then
            big+=("$("$program" --startup "$scratch/big.ini")") small+=("$("$program" --startup "$scratch/small.ini")")
        else
            small+=("$("$program" --startup "$scratch/small.ini")") big+=("$("$program" --startup "$scratch/big.ini")")
        fi
    done
    startBig=$(printf '%s\n' "${big[@]}" | median)
    startSmall=$(printf '%s\n' "${small[@]}" | median)
    startMore=$(awk -v a="$startBig" -v b="$startSmall" 'BEGIN { printf "%.4f", a - b }')
    printf '  %-44s %9s s   goal 0.2 s     ratio %s\n' "Guardar (click to paint)" "$save" "$(ratio "$save" 0.2)"
    printf '  %-44s %9s s   goal 0.5 s     ratio %s\n' "preview (request to first paint)" "$show" "$(ratio "$show" 0.5)"
    printf '  %-44s %9s MB  goal 100 MB    ratio %s\n' "preview memory above the window" "$memory" "$(ratio "$memory" 100)"
    printf '  %-44s %9s s   goal 0.016 s   ratio %s   (first key %s s)\n' "key to paint at the end, scale 1" "$typeBig" "$(ratio "$typeBig" 0.016)" "$firstBig"
    printf '  %-44s %9s s   (first key %s s)\n' "key to paint, two lines" "$typeSmall" "$firstSmall"
    printf '  %-44s %9s s   two lines %s s\n' "start-up to first paint" "$startBig" "$startSmall"
    printf '  %-44s %9s s   goal 0.3 s     ratio %s\n' "start-up, 100,000 lines more than two" "$startMore" "$(ratio "$startMore" 0.3)"
done
