#!/usr/bin/env bash
# Times typing at the end of the list in the installed DeleteQuorlen, as a person types through a
# private X server (Xvfb): each key from its press, delivered by the server, to the server's report
# that the window's picture changed. With 100,000 lines and with two, at scale 1 (the goal: 16 ms)
# and at scale 2. Prints the median key and the first key of each.
#
#   bench/compare-typing-x.sh [keys]
#
# Runs inside a network namespace of its own (entered here after the build), so the updater's site
# and probe, on loopback, answer nothing and its check ends without a word.
# Environment: DQ_BENCH_BUILD (an already built, loopback-configured build folder; otherwise
# build-bench is built), DQ_BENCH_CPUS (a taskset CPU list, such as 0,1).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/trees.sh

keys=${1:-60}
enter_bench_namespace "$keys"

scratch=$(mktemp -d)
xvfb_pid=
trap 'rm -rf "$scratch"; [ -z "$xvfb_pid" ] || kill "$xvfb_pid"' EXIT
install_under_xvfb "$scratch" 2560x1600x24
make_list 100000 "$scratch/big.ini"
make_list 2 "$scratch/small.ini"

echo "typing at the end of the list, Xvfb, $keys keys each, cores $(taskset -cp $$ | sed 's/.*: //')"
for scale in 1 2; do
    for list in big small; do
        results=$(QT_SCALE_FACTOR=$scale python3 bench/typing_x_runs.py "$scratch/app" "$scratch/$list.ini" "$keys")
        typed=$(awk '$1 == "key" { print $2 }' <<<"$results" | median)
        first=$(awk '$1 == "first" { print $2 }' <<<"$results")
        lines=$([ $list = big ] && echo "100,000 lines" || echo "two lines")
        goal=""
        [ "$scale" != 1 ] || goal="   goal 0.016 s, ratio $(ratio "$typed" 0.016)"
        printf '  scale %s, %-14s key to picture %8.5f s (first key %8.5f s)%s\n' \
            "$scale" "$lines" "$typed" "$first" "$goal"
    done
done
