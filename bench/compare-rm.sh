#!/usr/bin/env bash
# Times the cleaner's command line against `rm -rf` on identical fresh trees, on tmpfs and on disk:
# its ordered run (`--jobs 1`, one thread, entry after entry) and its parallel run (the default
# number of threads), with each one's ratio to rm and their peak memory side by side.
#
#   bench/compare-rm.sh [runs on tmpfs] [runs on disk]
#
# Environment: DQ_BENCH_CLEANER (an already built DeleteQuorlen; otherwise it is built in
# build-bench), DQ_BENCH_ENGINE=1 to time the headless engine too (dq_bench_delete, which has no
# thread count of its own to set; DQ_BENCH_PROGRAM names one already built), DQ_BENCH_TMPFS
# (default /dev/shm), DQ_BENCH_DISK (default /var/tmp; 0 runs on disk skip it).
#
# DQ_BENCH_PEER names another DeleteQuorlen, such as one built from an earlier commit: its ordered
# and parallel runs take their turns in the same rotation, and each of ours is given as a ratio to
# the peer's. The dry run is timed too, on the same trees, against that peer's dry run; without a
# peer it is timed alone. Its peak is set beside the parallel run's. DQ_BENCH_DRY_RUN_ONLY=1 times the dry run alone.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/trees.sh

tmpfs_runs=${1:-9}
disk_runs=${2:-3} # a disk run of the large tree takes half a minute
[ -x /usr/bin/time ] || apt-get install -y time >/dev/null
tmpfs_base=${DQ_BENCH_TMPFS:-/dev/shm}
disk_base=${DQ_BENCH_DISK:-/var/tmp}

with_engine=${DQ_BENCH_ENGINE:-0}
program=${DQ_BENCH_PROGRAM:-}
cleaner=${DQ_BENCH_CLEANER:-}
targets=()
[ -n "$cleaner" ] || targets+=(DeleteQuorlen)
[ "$with_engine" != 1 ] || [ -n "$program" ] || targets+=(dq_bench_delete)
[ ${#targets[@]} -eq 0 ] || build_bench "${targets[@]}"
cleaner=$(realpath "${cleaner:-build-bench/bin/DeleteQuorlen}")
[ "$with_engine" != 1 ] || program=$(realpath "${program:-build-bench/bin/dq_bench_delete}")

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

# Reads "wall cpu peakKB" lines; prints the median wall and CPU times and the highest peak.
summarise() {
    local lines
    lines=$(cat)
    printf '%s %s %s\n' "$(awk '{ print $1 }' <<<"$lines" | median)" "$(awk '{ print $2 }' <<<"$lines" | median)" \
        "$(awk '{ print $3 }' <<<"$lines" | sort -g | tail -1)"
}

bench_tree() {
    local base=$1 kind=$2 runs=$3 scratch
    [ "$runs" -gt 0 ] || return 0
    scratch=$(mktemp -d "$base/dq-bench.XXXXXX")
    # cp cannot copy a chain deeper than PATH_MAX, so that tree is built afresh for every run.
    [ "$kind" = chain ] || make_tree "$kind" "$scratch/template"
    # The command line reads the same one-line list the engine is given as an argument.
    printf '[MemoSection]\r\nLine0=%s\r\n' "$scratch/run" >"$scratch/list.ini"
    local tools=(rm ordered parallel)
    [ -z "$peer" ] || tools+=(peer-ordered peer-parallel)
    [ "$with_engine" != 1 ] || tools+=(engine)
    local -A results=()
    local i tool
    for ((i = 0; i < runs; i++)); do
        # Each tool takes each place in turn: a run just after another one is slowed by the kernel
        # still freeing what the other one deleted.
        local order=("${tools[@]:i % ${#tools[@]}}" "${tools[@]:0:i % ${#tools[@]}}")
        for tool in "${order[@]}"; do
            if [ "$kind" = chain ]; then
                make_tree chain "$scratch/run"
            else
                cp -a "$scratch/template" "$scratch/run"
            fi
            sync
            case $tool in
            rm) results[$tool]+="$(measure rm -rf "$scratch/run")"$'\n' ;;
            ordered) results[$tool]+="$(measure "$cleaner" --delete --jobs 1 --list "$scratch/list.ini")"$'\n' ;;
            parallel) results[$tool]+="$(measure "$cleaner" --delete --list "$scratch/list.ini")"$'\n' ;;
            peer-ordered) results[$tool]+="$(measure "$peer" --delete --jobs 1 --list "$scratch/list.ini")"$'\n' ;;
            peer-parallel) results[$tool]+="$(measure "$peer" --delete --list "$scratch/list.ini")"$'\n' ;;
            engine) results[$tool]+="$(measure "$program" "$scratch/run")"$'\n' ;;
            esac
            if [ -e "$scratch/run" ]; then
                echo "error: $tool left $scratch/run behind" >&2
                exit 1
            fi
        done
    done
    rm -rf "$scratch"

    local fs rw rc rmem ow oc om
    fs=$(findmnt -no FSTYPE -T "$base" | head -1)
    read -r rw rc rmem < <(summarise <<<"${results[rm]}")
    read -r ow oc om < <(summarise <<<"${results[ordered]}")
    printf '%-6s %-6s | rm       wall %7.4f s cpu %7.4f s peak %6d KB\n' "$fs" "$kind" "$rw" "$rc" "$rmem"
    for tool in "${tools[@]:1}"; do
        local w c m
        read -r w c m < <(summarise <<<"${results[$tool]}")
        printf '%-6s %-6s | %-8s wall %7.4f s cpu %7.4f s peak %6d KB | /rm wall %s cpu %s' \
            "$fs" "$kind" "$tool" "$w" "$c" "$m" "$(ratio "$w" "$rw")" "$(ratio "$c" "$rc")"
        [ "$tool" != parallel ] && [ "$tool" != engine ] || printf ' | /ordered wall %s cpu %s peak %s' \
            "$(ratio "$w" "$ow")" "$(ratio "$c" "$oc")" "$(ratio "$m" "$om")"
        # Ours against the peer's same kind of run, timed in the same rotation.
        if [ -n "$peer" ] && { [ "$tool" = ordered ] || [ "$tool" = parallel ]; }; then
            local pw pc pm
            read -r pw pc pm < <(summarise <<<"${results[peer-$tool]}")
            printf ' | /peer wall %s cpu %s peak %s' "$(ratio "$w" "$pw")" "$(ratio "$c" "$pc")" "$(ratio "$m" "$pm")"
        fi
        printf '\n'
    done
}

# The dry run changes nothing, so every run reads the one tree; the two programs take turns.
bench_dry_run() {
    local base=$1 kind=$2 runs=$3 scratch
    [ "$runs" -gt 0 ] || return 0
    scratch=$(mktemp -d "$base/dq-bench.XXXXXX")
    make_tree "$kind" "$scratch/run"
    printf '[MemoSection]\r\nLine0=%s\r\n' "$scratch/run" >"$scratch/list.ini"
    local ours="" peers="" i
    for ((i = 0; i < runs; i++)); do
        ours+="$(measure "$cleaner" --dry-run --list "$scratch/list.ini")"$'\n'
        [ -z "$peer" ] || peers+="$(measure "$peer" --dry-run --list "$scratch/list.ini")"$'\n'
    done
    # The parallel run's peak on the same tree, once.
    local run_peak
    run_peak=$(measure "$cleaner" --delete --list "$scratch/list.ini" | awk '{ print $3 }')
    rm -rf "$scratch"
    local ow oc om fs
    read -r ow oc om < <(summarise <<<"$ours")
    fs=$(findmnt -no FSTYPE -T "$base" | head -1)
    printf '%-6s %-6s | dry run wall %7.4f s cpu %7.4f s peak %6d KB | the run peak %6d KB' \
        "$fs" "$kind" "$ow" "$oc" "$om" "$run_peak"
    if [ -n "$peer" ]; then
        local pw pc pm
        read -r pw pc pm < <(summarise <<<"$peers")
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

echo "DeleteQuorlen --delete --jobs 1 (ordered) and --delete (parallel, $(nproc) cores available) vs rm -rf:" \
    "medians of rotating runs on fresh copies ($tmpfs_runs on tmpfs, $disk_runs on disk)"
[ "$with_engine" != 1 ] || echo "engine with an empty list: peak $(measure "$program" | awk '{ print $3 }') KB"
empty=$(mktemp -d)
echo "command line with an empty list: peak $(cd "$empty" && measure "$cleaner" --delete | awk '{ print $3 }') KB"
rmdir "$empty"
for kind in tree flat chain; do
    bench_tree "$tmpfs_base" "$kind" "$tmpfs_runs"
done
for kind in tree flat chain; do
    bench_tree "$disk_base" "$kind" "$disk_runs"
done
