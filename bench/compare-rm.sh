#!/usr/bin/env bash
# Times the deletion engine and the cleaner's command line against `rm -rf` on identical fresh
# trees, on tmpfs and on disk.
#
#   bench/compare-rm.sh [runs on tmpfs] [runs on disk]
#
# Environment: DQ_BENCH_PROGRAM (an already built dq_bench_delete) and DQ_BENCH_CLEANER (an already
# built DeleteQuorlen; otherwise both are built in build-bench), DQ_BENCH_TMPFS (default
# /dev/shm), DQ_BENCH_DISK (default /var/tmp; 0 runs on disk skip it).
#
# The dry run is timed too, on the same trees, against DQ_BENCH_PEER: another DeleteQuorlen, such
# as one built from an earlier commit, whose dry run it is compared with. Without a peer it is timed
# alone. Its peak is set beside the run's. DQ_BENCH_DRY_RUN_ONLY=1 times the dry run alone.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/trees.sh

tmpfs_runs=${1:-5}
disk_runs=${2:-3} # a disk run of the large tree takes half a minute
[ -x /usr/bin/time ] || apt-get install -y time >/dev/null
tmpfs_base=${DQ_BENCH_TMPFS:-/dev/shm}
disk_base=${DQ_BENCH_DISK:-/var/tmp}

program=${DQ_BENCH_PROGRAM:-}
cleaner=${DQ_BENCH_CLEANER:-}
if [ -z "$program" ] || [ -z "$cleaner" ]; then
    build_bench dq_bench_delete DeleteQuorlen
    program=${program:-$PWD/build-bench/bin/dq_bench_delete}
    cleaner=${cleaner:-$PWD/build-bench/bin/DeleteQuorlen}
fi
program=$(realpath "$program")
cleaner=$(realpath "$cleaner")


# Prints "wall cpu peakKB" for one command. Wall and CPU come from a clock read around it and from
# wait4 (finer than the hundredths time(1) prints, which a run of a few tens of milliseconds needs);
# the peak comes from time(1), whose small process keeps the spawning interpreter's memory out of it.
measure() {
    python3 - "$@" <<'EOF'
import os, sys, tempfile, time
with tempfile.NamedTemporaryFile("r") as peak:
    argv = ["/usr/bin/time", "-f", "%M", "-o", peak.name] + sys.argv[1:]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    print("%.4f %.4f %s" % (wall, usage.ru_utime + usage.ru_stime, peak.read().split()[-1]))
EOF
}

bench_tree() {
    local base=$1 kind=$2 runs=$3 scratch
    scratch=$(mktemp -d "$base/dq-bench.XXXXXX")
    # cp cannot copy a chain deeper than PATH_MAX, so that tree is built afresh for every run.
    [ "$kind" = chain ] || make_tree "$kind" "$scratch/template"
    [ "$runs" -gt 0 ] || { rm -rf "$scratch"; return; }
    # The command line reads the same one-line list the engine is given as an argument.
    printf '[MemoSection]\r\nLine0=%s\r\n' "$scratch/run" >"$scratch/list.ini"
    local engine_results=() cli_results=() rm_results=()
    for ((i = 0; i < runs; i++)); do
        # Each tool takes each place in turn: a run just after another one is slowed by the kernel
        # still freeing what the other one deleted.
        local order=(engine cli rm)
        order=("${order[@]:i % 3}" "${order[@]:0:i % 3}")
        for tool in "${order[@]}"; do
            if [ "$kind" = chain ]; then
                make_tree chain "$scratch/run"
            else
                cp -a "$scratch/template" "$scratch/run"
            fi
            sync
            if [ $tool = engine ]; then
                engine_results+=("$(measure "$program" "$scratch/run")")
            elif [ $tool = cli ]; then
                cli_results+=("$(measure "$cleaner" --delete --list "$scratch/list.ini")")
            else
                rm_results+=("$(measure rm -rf "$scratch/run")")
            fi
            if [ -e "$scratch/run" ]; then
                echo "error: $tool left $scratch/run behind" >&2
                exit 1
            fi
        done
    done
    rm -rf "$scratch"

    local ew ec em cw cc cm rw rc rm_mem
    cw=$(printf '%s\n' "${cli_results[@]}" | awk '{ print $1 }' | median)
    cc=$(printf '%s\n' "${cli_results[@]}" | awk '{ print $2 }' | median)
    cm=$(printf '%s\n' "${cli_results[@]}" | awk '{ print $3 }' | sort -g | tail -1)
    ew=$(printf '%s\n' "${engine_results[@]}" | awk '{ print $1 }' | median)
    ec=$(printf '%s\n' "${engine_results[@]}" | awk '{ print $2 }' | median)
    em=$(printf '%s\n' "${engine_results[@]}" | awk '{ print $3 }' | sort -g | tail -1)
    rw=$(printf '%s\n' "${rm_results[@]}" | awk '{ print $1 }' | median)
    rc=$(printf '%s\n' "${rm_results[@]}" | awk '{ print $2 }' | median)
    rm_mem=$(printf '%s\n' "${rm_results[@]}" | awk '{ print $3 }' | sort -g | tail -1)
    local fs
    fs=$(findmnt -no FSTYPE -T "$base" | head -1)
    printf '%-6s %-6s | engine wall %7.4f s cpu %7.4f s peak %6d KB | rm wall %7.4f s cpu %7.4f s peak %6d KB | engine/rm wall %s cpu %s\n' \
        "$fs" "$kind" "$ew" "$ec" "$em" "$rw" "$rc" "$rm_mem" "$(ratio "$ew" "$rw")" "$(ratio "$ec" "$rc")"
    printf '%-6s %-6s | cli    wall %7.4f s cpu %7.4f s peak %6d KB | cli/rm wall %s cpu %s | cli/engine wall %s cpu %s\n' \
        "$fs" "$kind" "$cw" "$cc" "$cm" "$(ratio "$cw" "$rw")" "$(ratio "$cc" "$rc")" "$(ratio "$cw" "$ew")" "$(ratio "$cc" "$ec")"
}

# The dry run changes nothing, so every run reads the one tree; the two programs take turns.
bench_dry_run() {
    local base=$1 kind=$2 runs=$3 scratch
    [ "$runs" -gt 0 ] || return 0
    scratch=$(mktemp -d "$base/dq-bench.XXXXXX")
    make_tree "$kind" "$scratch/run"
    printf '[MemoSection]\r\nLine0=%s\r\n' "$scratch/run" >"$scratch/list.ini"
    local ours=() peers=() i
    for ((i = 0; i < runs; i++)); do
        ours+=("$(measure "$cleaner" --dry-run --list "$scratch/list.ini")")
        [ -z "$peer" ] || peers+=("$(measure "$peer" --dry-run --list "$scratch/list.ini")")
    done
    # The run's peak on the same tree, once.
    local run_peak
    run_peak=$(measure "$cleaner" --delete --list "$scratch/list.ini" | awk '{ print $3 }')
    rm -rf "$scratch"
    local ow oc om fs
    ow=$(printf '%s\n' "${ours[@]}" | awk '{ print $1 }' | median)
    oc=$(printf '%s\n' "${ours[@]}" | awk '{ print $2 }' | median)
    om=$(printf '%s\n' "${ours[@]}" | awk '{ print $3 }' | sort -g | tail -1)
    fs=$(findmnt -no FSTYPE -T "$base" | head -1)
    printf '%-6s %-6s | dry run wall %7.4f s cpu %7.4f s peak %6d KB | the run peak %6d KB' \
        "$fs" "$kind" "$ow" "$oc" "$om" "$run_peak"
    if [ -n "$peer" ]; then
        local pw pc pm
        pw=$(printf '%s\n' "${peers[@]}" | awk '{ print $1 }' | median)
        pc=$(printf '%s\n' "${peers[@]}" | awk '{ print $2 }' | median)
        pm=$(printf '%s\n' "${peers[@]}" | awk '{ print $3 }' | sort -g | tail -1)
        printf ' | peer wall %7.4f s cpu %7.4f s peak %6d KB | dry run/peer wall %s cpu %s' \
            "$pw" "$pc" "$pm" "$(ratio "$ow" "$pw")" "$(ratio "$oc" "$pc")"
    fi
    printf '\n'
}

peer=${DQ_BENCH_PEER:-}
[ -z "$peer" ] || peer=$(realpath "$peer")
echo "DeleteQuorlen --dry-run: medians of $tmpfs_runs runs on tmpfs and $disk_runs on disk${peer:+, against $peer}"
for kind in tree flat chain; do
    bench_dry_run "$tmpfs_base" "$kind" "$tmpfs_runs"
done
for kind in tree flat chain; do
    bench_dry_run "$disk_base" "$kind" "$disk_runs"
done
[ "${DQ_BENCH_DRY_RUN_ONLY:-0}" = 1 ] && exit 0

echo "dq_bench_delete and DeleteQuorlen --delete vs rm -rf: medians of alternating runs on fresh copies ($tmpfs_runs on tmpfs, $disk_runs on disk)"
echo "engine with an empty list: peak $(measure "$program" | awk '{ print $3 }') KB"
empty=$(mktemp -d)
echo "command line with an empty list: peak $(cd "$empty" && measure "$cleaner" --delete | awk '{ print $3 }') KB"
rmdir "$empty"
for kind in tree flat chain; do
    bench_tree "$tmpfs_base" "$kind" "$tmpfs_runs"
done
for kind in tree flat chain; do
    bench_tree "$disk_base" "$kind" "$disk_runs"
done
