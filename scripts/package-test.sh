#!/usr/bin/env bash
# Builds the Debian package with its site and probe on loopback (the build profile
# pkg.delete-quorlen.loopback) twice, from two folders of different lengths, and checks that both
# give the same files; checks it with lintian, appstreamcli and desktop-file-validate, installs it
# with apt-get, runs the end-to-end test of the installed programs as two ordinary users
# with fresh homes and as root, then removes it and checks that none of its files is left. It installs into this
# machine's /usr and removes the package again at the end, even when a step fails. Every build and
# program run happens inside a private network namespace where only loopback is up. Needs root or sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh package
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
version=$(sed -n 's/^project(DeleteQuorlen VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
# The test profile's package has a version of its own, below the release's.
package_version=$version~loopback
site=$(sed -n 's/^set(DQ_MAKER_SITE "\([^"]*\)".*/\1/p' scripts/loopback-settings.cmake)
probe=$(sed -n 's/^set(DQ_PROBE_ADDRESS "\([^"]*\)".*/\1/p' scripts/loopback-settings.cmake)
users=(dq-package-test-a dq-package-test-b)
work=$(mktemp -d /tmp/dq-package.XXXXXX)
installed=""

finish() {
    status=$?
    if [ -n "$installed" ]; then
        DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq delete-quorlen >/dev/null || status=1
    fi
    # Software centres forget it again.
    $sudo appstreamcli refresh-cache --force >/dev/null 2>&1 || true
    for user in "${users[@]}"; do
        id "$user" >/dev/null 2>&1 && $sudo userdel "$user"
    done
    $sudo rm -rf "$work"
    exit $status
}
trap finish EXIT

echo "== building the package twice, from two folders"
# Copies of the tree without build folders: the package is built inside its tree and written beside it.
build() {
    mkdir -p "$1"
    tar -c --exclude=./.git --exclude='./build*' --exclude=./out --exclude='./obj-*' --exclude=./debian/delete-quorlen \
        --exclude='./debian/.debhelper' --exclude=./debian/files . | tar -x -C "$1"
    $sudo unshare -n -- env DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=$(nproc)}" bash -c 'ip link set lo up && cd "$1" &&
        dpkg-buildpackage -us -uc --build-profiles=pkg.delete-quorlen.loopback >../build.log 2>&1 || { tail -50 ../build.log; exit 1; }' \
        build "$1"
}
build "$work/src" &
first=$!
build "$work/again/a-folder-of-another-length/src" &
second=$!
status=0
wait $first || status=1
wait $second || status=1
[ $status -eq 0 ]
deb=$(echo "$work"/delete-quorlen_"$package_version"_*.deb)
changes=$(echo "$work"/delete-quorlen_"$version"_*.changes)
[ -f "$deb" ] || { echo "no package for version $package_version in $work" >&2; exit 1; }

echo "== the same files from both folders"
again=$(echo "$work/again/a-folder-of-another-length"/delete-quorlen_"$package_version"_*.deb)
if ! cmp -s <(dpkg-deb --fsys-tarfile "$deb") <(dpkg-deb --fsys-tarfile "$again"); then
    mkdir "$work/one" "$work/other"
    dpkg-deb -x "$deb" "$work/one"
    dpkg-deb -x "$again" "$work/other"
    diff -r "$work/one" "$work/other" >&2 || true
    diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$again") >&2 || true
    echo "the package's files depend on the folder it was built in" >&2
    exit 1
fi

echo "== lintian"
# Errors and warnings fail; the few notes it has for a package outside the archive are shown.
lintian --fail-on error,warning --display-info "$changes"

echo "== installing"
installed=yes
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$deb" >/dev/null
[ "$(dpkg-query -W -f='${Version}' delete-quorlen)" = "$package_version" ]
dpkg -L delete-quorlen | sort >"$work/files"
cat "$work/files"

echo "== desktop entry, metainfo and manual pages"
desktop-file-validate /usr/share/applications/example.brantavel.DeleteQuorlen.desktop
appstreamcli validate --no-net --pedantic /usr/share/metainfo/example.brantavel.DeleteQuorlen.metainfo.xml
grep -q "<release version=\"$version\"" /usr/share/metainfo/example.brantavel.DeleteQuorlen.metainfo.xml
# man --warnings sends groff's complaints to standard error.
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l /usr/share/man/man1/delete-quorlen.1.gz 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "delete-quorlen.1: $warnings" >&2; exit 1; }
page=$(zcat /usr/share/man/man1/delete-quorlen.1.gz)
grep -q "\"Delete Quorlen $version\"" <<<"$page"
# The package's window checks for a version only with F2, and its page says so; the updater is off PATH.
grep -q "la ventana no comprueba sola si hay una versi" <<<"$page"
grep -q "No está en PATH" <<<"$page"
if [ -e /usr/bin/delete-quorlen-update ] || [ -e /usr/share/man/man1/delete-quorlen-update.1.gz ]; then
    echo "the updater is still a command of its own" >&2
    exit 1
fi
# Software centres find it by its English and its Spanish words.
$sudo appstreamcli refresh-cache --force >/dev/null
for search in "LANGUAGE=en appstreamcli search cleaner" "LANGUAGE=es appstreamcli search limpiar"; do
    found=$(env $search 2>&1 || true)
    grep -q "example.brantavel.DeleteQuorlen" <<<"$found" || { echo "$search: $found" >&2; exit 1; }
    echo "$search: $(grep -m1 example.brantavel.DeleteQuorlen <<<"$found")"
done

echo "== the daily service's exposure"
# The service keeps only what deleting the user's paths needs; systemd scores what is left open.
runtime=$(mktemp -d)
exposure=$(XDG_RUNTIME_DIR=$runtime systemd-analyze security --user --offline=yes \
    /usr/lib/systemd/user/DeleteQuorlen-clean.service 2>&1 | sed -n 's/^→ Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p')
rm -rf "$runtime"
echo "systemd-analyze security --user: $exposure"
awk -v score="$exposure" 'BEGIN { exit !(score != "" && score <= 2.0) }' || { echo "the service is exposed: $exposure" >&2; exit 1; }

echo "== bash completion"
completions() {
    # The options come from the program's --help, run inside a namespace like every program run here.
    $sudo unshare -n -- bash -c 'source /usr/share/bash-completion/bash_completion; source "$1" && shift &&
        COMP_WORDS=("$@") && COMP_CWORD=$(($# - 1)) && COMP_LINE="$*" && COMP_POINT=${#COMP_LINE} &&
        _delete_quorlen && printf "%s\n" "${COMPREPLY[@]}"' completions \
        /usr/share/bash-completion/completions/delete-quorlen delete-quorlen "$@"
}
[ "$(completions --dr)" = --dry-run ]
[ "$(completions --i)" = --ignore-missing ]
(cd "$work" && [ "$(completions --dry-run --list delete-quorlen_"$version".ds)" = "delete-quorlen_$version.dsc" ])

echo "== the installed programs as two ordinary users"
mkdir "$work/e2e" "$work/homes"
cp tests/e2e/e2e_programs.py tests/e2e/e2e_installed.py tests/e2e/xdisplay.py "$work/e2e/"
chmod -R a+rX "$work"
for user in "${users[@]}"; do
    $sudo useradd --system --no-create-home --user-group --shell /usr/sbin/nologin "$user"
    install -d -m 0755 -o "$user" -g "$user" "$work/homes/$user"
done
for user in "${users[@]}"; do
    # Port 53 is opened to the user in this namespace alone, for the probe the test serves.
    $sudo unshare -n -- bash -c '
        ip link set lo up && sysctl -qw net.ipv4.ip_unprivileged_port_start=53 &&
        exec setpriv --reuid="$1" --regid="$1" --clear-groups --inh-caps=-all \
            env -i PATH=/usr/bin:/bin HOME="$2" LANG=C.UTF-8 python3 "$3/e2e_installed.py" "$4" "$5" "$6" "$1"' \
        e2e "$user" "$work/homes/$user" "$work/e2e" "$site" "$probe" "$version"
done
echo "== the installed programs as root"
install -d -m 0700 "$work/homes/root"
$sudo unshare -n -- bash -c 'ip link set lo up &&
    exec env -i PATH=/usr/bin:/bin HOME="$1" LANG=C.UTF-8 python3 "$2/e2e_installed.py" "$3" "$4" "$5" root' \
    e2e "$work/homes/root" "$work/e2e" "$site" "$probe" "$version"
# Each user's list is their own, named what that user listed, and no other user may read it.
for user in "${users[@]}"; do
    list="$work/homes/$user/.config/delete-quorlen/Delete Quorlen.ini"
    [ "$(stat -c '%U %a' "$list")" = "$user 600" ]
    [ "$(stat -c '%U %a' "$(dirname "$list")")" = "$user 700" ]
    grep -q "victim-$user" "$list"
    for other in "${users[@]}"; do
        [ "$other" = "$user" ] && continue
        if grep -q "victim-$other" "$list" ||
            setpriv --reuid="$other" --regid="$other" --clear-groups cat "$list" >/dev/null 2>&1; then
            echo "$other's paths or reading reach $user's list" >&2
            exit 1
        fi
    done
done

echo "== the administrator helper through pkexec and polkit, and the command line's retry"
ls -l /usr/libexec/delete-quorlen/delete-quorlen-admin /usr/share/polkit-1/actions/example.brantavel.DeleteQuorlen.admin.policy
[ "$(stat -c '%U %G %a' /usr/libexec/delete-quorlen/delete-quorlen-admin)" = "root root 755" ]
$sudo tests/admin/polkit-test.sh

echo "== removing"
DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq delete-quorlen >/dev/null
# What stays must be a folder other packages share, such as /usr/share/man/man1.
while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then
        [ -d "$path" ] && [ ! -L "$path" ] && [ "$path" != /usr/lib/delete-quorlen ] && continue
        echo "left behind: $path" >&2
        exit 1
    fi
done <"$work/files"
# Removed, it is known only by the maintainer scripts purging still runs: it has no configuration files.
DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq delete-quorlen >/dev/null
installed=""
left=$(dpkg-query -W -f='${Status}' delete-quorlen 2>/dev/null || true)
case $left in "" | *not-installed) ;; *) echo "after purging, the package is $left" >&2; exit 1 ;; esac
echo "package test passed"
