#!/usr/bin/env bash
# The installed administrator helper as users meet it: started by pkexec, authorised by a real
# polkitd on a system bus of this test's own, inside private network, mount and PID namespaces, so
# the bus, polkitd, the rules and the bind mount exist only there and nothing outlives the test.
# A rules file (ES5, as polkit 122 reads it) grants one temporary user, refuses another and asks
# the administrator's password of a third, with no agent to ask it. Each row asserts exactly which
# entries disappeared. Needs root. By default it drives the installed package's helper with its
# installed action; given an action file, that one is laid over the system's actions inside the
# namespace alone, so a built helper is tested the same way without installing anything.
#   tests/admin/polkit-test.sh [HELPER [ACTION-FILE [CLEANER]]]
set -euo pipefail
helper=$(readlink -f "${1:-/usr/libexec/delete-quorlen/delete-quorlen-admin}")
actionFile=${2:-}
cleaner=${3:-}
[ -n "$actionFile" ] || cleaner=${cleaner:-/usr/bin/delete-quorlen}
[ -z "${DQ_POLKIT_WINDOW_TEST:-}" ] || DQ_POLKIT_WINDOW_TEST=$(readlink -f "$DQ_POLKIT_WINDOW_TEST")
here=$(cd "$(dirname "$0")" && pwd)
action=example.brantavel.DeleteQuorlen.delete-as-admin

if [ "${DQ_POLKIT_INSIDE:-}" != yes ]; then
    [ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root" >&2; exit 77; }
    [ -x "$helper" ] || { echo "no helper at $helper" >&2; exit 1; }
    users=(dq-admin-yes dq-admin-no dq-admin-ask dq-admin-other dq-admin-admin)
    work=$(mktemp -d /tmp/dq-polkit.XXXXXX)
    finish() {
        status=$?
        for user in "${users[@]}"; do
            id "$user" >/dev/null 2>&1 && userdel "$user"
        done
        rm -rf "$work"
        exit $status
    }
    trap finish EXIT
    for user in "${users[@]}"; do
        useradd --system --no-create-home --user-group --shell /usr/sbin/nologin "$user"
    done
    # An account's home is protected for every run, the helper's too: this one's is in the test.
    usermod --home "$work/fs/otherhome" dq-admin-other
    chmod 0755 "$work"
    cp "$here/admin_driver.py" "$here/terminal_driver.py" "$work/"
    # The administrator polkit asks for on a terminal, with a password of the test's own.
    (umask 077 && echo "dq-admin-$$-secret" >"$work/secret")
    echo "dq-admin-admin:$(cat "$work/secret")" | chpasswd
    # The namespace's first process is this script again: when it ends, the kernel ends the bus,
    # polkitd and anything else started inside.
    DQ_POLKIT_INSIDE=yes DQ_POLKIT_WORK="$work" unshare -n -m -p -f --mount-proc --kill-child -- \
        bash "$0" "$helper" "$actionFile" "$cleaner"
    exit 0
fi

work=$DQ_POLKIT_WORK
ip link set lo up
mount --make-rprivate /
mkdir -p /run/dbus
mount -t tmpfs -o mode=0755 tmpfs /run/dbus
mount -t tmpfs -o "mode=0700,uid=$(id -u polkitd)" tmpfs /etc/polkit-1/rules.d
if [ -n "$actionFile" ]; then
    mkdir "$work/actions"
    cp /usr/share/polkit-1/actions/* "$work/actions/" 2>/dev/null || true
    cp "$actionFile" "$work/actions/"
    mount --bind "$work/actions" /usr/share/polkit-1/actions
fi
cat >/etc/polkit-1/rules.d/49-dq-admin-test.rules <<RULES
// Delete Quorlen's helper test: one user granted, one refused, one asked for the password.
polkit.addRule(function (action, subject) {
    if (action.id != "$action")
        return polkit.Result.NOT_HANDLED;
    if (subject.user == "dq-admin-yes")
        return polkit.Result.YES;
    if (subject.user == "dq-admin-no")
        return polkit.Result.NO;
    if (subject.user == "dq-admin-ask")
        return polkit.Result.AUTH_ADMIN;
    return polkit.Result.NOT_HANDLED;
});
// The administrator whose password is asked for is the test's own.
polkit.addAdminRule(function (action, subject) {
    if (action.id == "$action")
        return ["unix-user:dq-admin-admin"];
    return null;
});
RULES
chown polkitd /etc/polkit-1/rules.d/49-dq-admin-test.rules
dbus-daemon --system --fork
/usr/lib/polkit-1/polkitd --no-debug &
for _ in $(seq 100); do
    dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>/dev/null | grep -q 'boolean true' && break
    sleep 0.1
done

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

as_user() {
    local user=$1
    shift
    setpriv --reuid="$user" --regid="$user" --init-groups env -i PATH=/usr/bin:/bin HOME="$fs/$user" LANG=C.UTF-8 "$@"
}

# Every entry under the work folder, so a row can say exactly what went.
entries() { (cd "$fs" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort); }

# ROW USER EXPECTED-GONE... -- DRIVER-ARGS...: runs the driver and checks what disappeared; the
# driver's JSON is left in $work/out.json.
row() {
    local name=$1 user=$2
    shift 2
    local gone=()
    while [ "$1" != -- ]; do gone+=("$1"); shift; done
    shift
    entries >"$work/before"
    as_user "$user" python3 "$work/admin_driver.py" "$helper" "$@" >"$work/out.json" || fail "$name: driver failed"
    entries >"$work/after"
    local expected
    expected=$(printf '%s\n' "${gone[@]}" | sed '/^$/d' | LC_ALL=C sort)
    local actual
    actual=$(LC_ALL=C comm -23 "$work/before" "$work/after")
    [ "$actual" = "$expected" ] || fail "$name: gone [$actual], expected [$expected]"
    [ -z "$(LC_ALL=C comm -13 "$work/before" "$work/after" | grep -v -x -F -f <(printf '%s\n' "${EXTRA_NEW[@]:-}"))" ] ||
        fail "$name: new entries $(LC_ALL=C comm -13 "$work/before" "$work/after")"
    echo "row: $name: $(cat "$work/out.json")"
}

answer() { python3 -c 'import json,sys; print("\n".join(json.load(open(sys.argv[1]))[sys.argv[2]]) if sys.argv[2]=="answers" else json.load(open(sys.argv[1]))[sys.argv[2]])' "$work/out.json" "$1"; }

# The rows' trees, apart from the test's own files.
fs=$work/fs
install -d -m 0755 "$fs"
home=$fs/dq-admin-yes
install -d -o dq-admin-yes -g dq-admin-yes "$home"
install -d "$home/rootdir" "$home/rootdir/sub" "$fs/decoy" "$fs/decoy/victim" "$home/was" "$home/now"
touch "$home/rootdir/a" "$home/rootdir/sub/b" "$fs/decoy/victim/c" "$home/now/e"
ln -s ../decoy "$home/link" && chown -h dq-admin-yes "$home/link"
install -d -o dq-admin-other -g dq-admin-other "$fs/other"
install -d "$fs/other/x" && touch "$fs/other/x/d"
install -d "$home/tree" "$home/tree/mnt" "$fs/outside" && touch "$home/tree/f" "$fs/outside/canary"
mount --bind "$fs/outside" "$home/tree/mnt"

EXTRA_NEW=()
row "root's folder in the user's folder" dq-admin-yes \
    dq-admin-yes/rootdir dq-admin-yes/rootdir/a dq-admin-yes/rootdir/sub dq-admin-yes/rootdir/sub/b -- "$home/rootdir"
[ "$(answer status)" = 0 ] || fail "granted: status $(answer status)"
[ "$(answer answers)" = "$(printf '0 done - 0 2 2 - - -\nend')" ] || fail "granted: answers $(answer answers)"

row "decoy through the user's own link" dq-admin-yes -- "$home/link/victim"
[ "$(answer answers | head -1)" = "0 link folder 0 0 0 - - -" ] || fail "link: $(answer answers)"

row "through another user's folder" dq-admin-yes -- "$fs/other/x"
[ "$(answer answers | head -1)" = "0 foreign-folder folder 0 0 0 - - -" ] || fail "foreign: $(answer answers)"

EXTRA_NEW=(dq-admin-yes/was/e)
row "swapped after the user looked" dq-admin-yes dq-admin-yes/now dq-admin-yes/now/e -- "$home/was=$home/now"
[ "$(answer answers | head -1)" = "0 not-as-seen folder 0 0 0 - - -" ] || fail "swapped: $(answer answers)"
EXTRA_NEW=()

install -d "$fs/otherhome" && touch "$fs/otherhome/f"
row "another account's home, protected" dq-admin-yes -- "$fs/otherhome"
[ "$(answer answers | head -1)" = "0 protected-home folder 0 0 0 - $fs/otherhome dq-admin-other" ] || fail "protected: $(answer answers)"

row "bind mount inside is left alone" dq-admin-yes dq-admin-yes/tree/f -- "$home/tree"
[ "$(answer answers | head -1 | cut -d' ' -f1-4)" = "0 done folder 16" ] || fail "mount: $(answer answers)"
umount "$home/tree/mnt"

install -d -o dq-admin-no -g dq-admin-no "$fs/dq-admin-no"
install -d -o dq-admin-ask -g dq-admin-ask "$fs/dq-admin-ask"
for user in dq-admin-no dq-admin-ask; do
    install -d "$fs/$user/rootdir" && touch "$fs/$user/rootdir/a"
    row "$user: not authorised" "$user" -- "$fs/$user/rootdir"
    [ "$(answer status)" = 127 ] || fail "$user: status $(answer status)"
    [ -z "$(answer answers)" ] || fail "$user: answers $(answer answers)"
    # With no agent to ask the password, pkexec says it could not start its own.
    [ "$user" = dq-admin-ask ] || answer stderr | grep -q 'Not authorized' || fail "$user: pkexec said $(answer stderr)"
done

# A long retry whose caller is killed once the first line is answered: the helper stops after the
# entry in hand, so the last folders are all there, file for file.
install -d "$home/many"
python3 - "$home/many" <<'PY'
import os, sys
for folder in range(100):
    path = os.path.join(sys.argv[1], "%03d" % folder)
    os.mkdir(path)
    for name in range(500):
        open(os.path.join(path, str(name)), "w").close()
PY
lines=()
for folder in "$home"/many/*; do lines+=("$folder"); done
: >"$work/progress"
chmod 0666 "$work/progress"
DQ_DRIVER_PROGRESS=$work/progress setpriv --reuid=dq-admin-yes --regid=dq-admin-yes --init-groups \
    env -i PATH=/usr/bin:/bin HOME="$home" DQ_DRIVER_PROGRESS="$work/progress" \
    python3 "$work/admin_driver.py" "$helper" "${lines[@]}" >/dev/null 2>&1 &
driver=$!
for _ in $(seq 200); do [ -s "$work/progress" ] && break; sleep 0.05; done
helper_pid=$(cat "/proc/$driver/task/$driver/children" 2>/dev/null | tr -d ' ')
kill -KILL "$driver"
wait "$driver" 2>/dev/null || true
[ -n "$helper_pid" ] || fail "killed caller: no helper was running"
for _ in $(seq 100); do [ -n "$helper_pid" ] && kill -0 "$helper_pid" 2>/dev/null || break; sleep 0.05; done
[ -n "$helper_pid" ] && kill -0 "$helper_pid" 2>/dev/null && fail "killed caller: the helper still runs"
left=$(ls "$home/many" | wc -l)
last=$(ls "$home/many/099" 2>/dev/null | wc -l)
echo "row: killed caller: $(wc -l <"$work/progress") answers, $left of 100 folders left, the last with $last files"
[ "$left" -gt 0 ] && [ "$left" -lt 100 ] || fail "killed caller: $left folders left"
[ "$last" = 500 ] || fail "killed caller: the last folder holds $last files"

# The window's retry, as a granted user and as one asked for a password with no agent to ask it.
if [ -n "${DQ_POLKIT_WINDOW_TEST:-}" ]; then
    for user in dq-admin-yes dq-admin-ask; do
        install -d "$fs/$user/window" && touch "$fs/$user/window/a"
        install -d -m 0700 -o "$user" -g "$user" "$work/runtime-$user"
        granted=no
        [ "$user" = dq-admin-yes ] && granted=yes
        as_user "$user" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime-$user" \
            DQ_ADMIN_RETRY_LINE="$fs/$user/window" DQ_ADMIN_RETRY_GRANTED=$granted \
            DQ_ADMIN_RETRY_COMMAND="pkexec $helper" "$DQ_POLKIT_WINDOW_TEST" >"$work/window.log" 2>&1 ||
            { cat "$work/window.log"; fail "$user: the window's retry"; }
        echo "row: $user: the window's retry: $(grep -c '^PASS' "$work/window.log") passed"
    done
fi

# The command line's retry, as the installed package runs it.
if [ -n "$cleaner" ]; then
    for user in dq-admin-yes dq-admin-ask; do
        install -d "$fs/$user/cli" && touch "$fs/$user/cli/a"
        printf '[MemoSection]\r\nLine0=%s\r\n' "$fs/$user/cli" >"$work/$user.ini"
        chmod 0644 "$work/$user.ini"
        status=0
        (cd "$fs/$user" && as_user "$user" "$cleaner" --delete --list "$work/$user.ini") >"$work/cli.out" 2>&1 || status=$?
        echo "row: $user: --delete said (status $status):" && sed 's/^/    /' "$work/cli.out"
        grep -q -- "--delete --as-admin --list" "$work/cli.out" || fail "$user: --delete gave no hint"
        status=0
        (cd "$fs/$user" && as_user "$user" "$cleaner" --delete --as-admin --list "$work/$user.ini") >"$work/cli.out" 2>&1 || status=$?
        echo "row: $user: --delete --as-admin said (status $status):" && sed 's/^/    /' "$work/cli.out"
        if [ "$user" = dq-admin-yes ]; then
            [ "$status" = 0 ] && [ ! -e "$fs/$user/cli" ] || fail "$user: --as-admin did not delete (status $status)"
        else
            [ "$status" = 5 ] && [ -d "$fs/$user/cli" ] || fail "$user: --as-admin not granted gave status $status"
            grep -q "No se concedió el permiso de administrador: no se borró nada." "$work/cli.out" || fail "$user: no refusal said"
        fi
        if [ "$user" = dq-admin-ask ]; then
            # On a terminal, pkttyagent asks for the administrator's password, which is given.
            install -d "$fs/$user/cli" && touch "$fs/$user/cli/a"
            chmod 0755 "$work/terminal_driver.py"
            status=0
            (cd "$fs/$user" && as_user "$user" python3 "$work/terminal_driver.py" "$(cat "$work/secret")" \
                "$cleaner" --delete --as-admin --list "$work/$user.ini") >"$work/terminal.out" 2>&1 || status=$?
            echo "row: $user: on a terminal, --delete --as-admin showed (status $status):" && sed 's/^/    /' "$work/terminal.out"
            [ "$status" = 0 ] && [ ! -e "$fs/$user/cli" ] || fail "$user: on a terminal, --as-admin did not delete (status $status)"
            grep -q "Password:" "$work/terminal.out" || fail "$user: on a terminal, no password was asked"
        fi
    done
fi

[ "$failures" -eq 0 ] || { echo "$failures polkit rows failed" >&2; exit 1; }
echo "polkit test passed"
