# Shared by the benchmark scripts: the programs they time, the trees they delete, and the figures
# they print.

# Installs what benchmarking needs, then builds the named targets, optimised and without tests, in
# build-bench.
build_bench() {
    scripts/deps.sh bench
    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDQ_BUILD_TESTS=OFF -DDQ_BUILD_BENCH=ON \
        -C scripts/loopback-settings.cmake >/dev/null
    cmake --build build-bench --target "$@" >/dev/null
}

# For the benches that drive the installed programs through an X server. Unless DQ_BENCH_BUILD names
# a loopback-configured build, builds the programs in build-bench; then runs the calling script again,
# with the arguments given here, in a network namespace of its own where only loopback is up (so the
# updater's site and probe answer nothing), pinned to DQ_BENCH_CPUS when set. Returns only there.
enter_bench_namespace() {
    [ -z "${DQ_BENCH_IN_NETNS:-}" ] || return 0
    local build=${DQ_BENCH_BUILD:-}
    if [ -z "$build" ]; then
        build_bench DeleteQuorlen DeleteQuorlenUpdate DeleteQuorlenWindows
        build="build-bench"
    fi
    local pin=()
    [ -z "${DQ_BENCH_CPUS:-}" ] || pin=(taskset -c "$DQ_BENCH_CPUS")
    # shellcheck disable=SC2016 # expanded by the inner shell
    exec "${pin[@]}" unshare -n -- env DQ_BENCH_IN_NETNS=1 DQ_BENCH_BUILD="$build" \
        bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
}

# Starts a private Xvfb with a screen of $2 (such as 1280x800x24), gives the programs a home and a
# runtime folder under $1 and installs DQ_BENCH_BUILD in $1/app. Sets xvfb_pid, which the caller
# ends on its way out.
install_under_xvfb() {
    local displayfd display_number
    exec {displayfd}<> <(:)
    Xvfb -displayfd "$displayfd" -screen 0 "$2" -nolisten tcp -noreset >/dev/null 2>&1 &
    # shellcheck disable=SC2034 # read by the caller's trap
    xvfb_pid=$!
    read -r -t 10 -u "$displayfd" display_number
    export DISPLAY=":$display_number" LC_ALL=C.UTF-8 HOME="$1/home" XDG_RUNTIME_DIR="$1/runtime"
    unset QT_QPA_PLATFORM
    mkdir -m 0700 "$HOME" "$XDG_RUNTIME_DIR"
    cmake --install "$DQ_BENCH_BUILD" --prefix "$1/app" >/dev/null
}

# Builds one tree kind at $2. Names and sizes are fixed, so every build of a kind is the same tree.
make_tree() {
    python3 - "$1" "$2" <<'EOF'
import os, sys
kind, root = sys.argv[1], sys.argv[2]
payload = b"delete-quorlen\n"

def files(folder, count):
    for i in range(count):
        fd = os.open(os.path.join(folder, "f%05d.dat" % i), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.write(fd, payload)
        os.close(fd)

os.mkdir(root)
if kind == "tree":
    # 2,000 folders, four sub-folders each in breadth-first order down to depth 6, 100 files apiece.
    folders, queue = [], [(root, 0)]
    while queue and len(folders) < 2000:
        parent, depth = queue.pop(0)
        for i in range(4):
            if depth == 6 or len(folders) == 2000:
                break
            path = os.path.join(parent, "dir%d" % i)
            os.mkdir(path)
            folders.append(path)
            queue.append((path, depth + 1))
    for folder in folders:
        files(folder, 100)
elif kind == "flat":
    files(root, 100000)
elif kind == "chain":
    # 2,000 nested folders with 40-character names: about 82,000 bytes of path, far past PATH_MAX.
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    for i in range(2000):
        name = ("level%04d" % i).ljust(40, "x")
        os.mkdir(name, dir_fd=fd)
        inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = inner
    os.close(fd)
EOF
}

# Writes a list file of $1 lines at $2: paths of a usual length, some with blanks around them, some
# blank lines among them.
make_list() {
    awk -v n="$1" 'BEGIN {
        printf "[MemoSection]\r\n"
        for (i = 0; i < n; i++) {
            if (i % 50 == 7) printf "Line%d=\r\n", i
            else if (i % 10 == 3) printf "Line%d=  /home/usuario/.cache/miniaturas/grande/%08d.png \r\n", i, i
            else printf "Line%d=/home/usuario/.cache/miniaturas/grande/%08d.png\r\n", i, i
        }
    }' >"$2"
}

median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'
}

