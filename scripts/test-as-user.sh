#!/usr/bin/env bash
# Builds Delete Quorlen as scripts/test.sh does and runs every test as an ordinary user, with the
# descriptor limit a desktop session has: the cases that need root skip, each saying what it needs,
# and everything else must pass. The run happens inside a private network namespace where only
# loopback is up; making it and becoming the user needs root (or sudo). The user is nobody unless
# DQ_TEST_USER names another. Arguments go to ctest (for example -R tst_dryrun).
set -euo pipefail
cd "$(dirname "$0")/.."
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
user="${DQ_TEST_USER:-nobody}"
uid=$(id -u "$user")
gid=$(id -g "$user")
if [ "$uid" -eq 0 ]; then
    echo "$user is root; name an ordinary user in DQ_TEST_USER" >&2
    exit 2
fi

build=build-user
scripts/deps.sh test
# A build of its own, which the user owns while the tests run: they write their logs, runtime
# folders and copies into it. Whoever builds owns it meanwhile.
[ -d "$build" ] && $sudo chown -R "$(id -u):$(id -g)" "$build"
# The system's Python: one found first on root's path (a pyenv shim under /root) is out of the user's reach.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDQ_WERROR=ON -C scripts/loopback-settings.cmake -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build "$build"
rm -f "$build"/Testing/Temporary/LastTest*.log
# A home and a temporary folder of the run's own: whatever a test leaves behind shows there.
$sudo rm -rf "$build/user-home" "$build/user-tmp"
mkdir "$build/user-home" "$build/user-tmp"
$sudo chown -R "$uid:$gid" "$build"

status=0
# The namespace's loopback is brought up as root, and in this namespace alone the probe's port 53 is
# open to any user, so the tests that serve the probe run rather than skip. The user then gets no
# capability and no group beyond its own, and only the environment a test run needs.
$sudo unshare -n -- bash -c '
    ip link set lo up && sysctl -qw net.ipv4.ip_unprivileged_port_start=53 && ulimit -Sn 1024 &&
    exec setpriv --reuid="$1" --regid="$2" --clear-groups --inh-caps=-all \
        env -i PATH="$PATH" HOME="$3/user-home" TMPDIR="$3/user-tmp" LANG=C.UTF-8 \
        bash -c "cd \"\$0\" && ctest --output-on-failure \"\$@\" 2>&1 | tee ctest-output.log; exit \${PIPESTATUS[0]}" \
        "$3" "${@:4}"' as-user "$uid" "$gid" "$PWD/$build" "$@" || status=$?

left=$(find "$build/user-tmp" -mindepth 1 -maxdepth 1)
if [ -n "$left" ]; then
    echo "The tests left these behind in their temporary folder:" >&2
    echo "$left" >&2
    status=1
fi
scripts/skipped.sh "$build"
exit $status
