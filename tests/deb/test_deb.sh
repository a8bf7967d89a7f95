#!/usr/bin/env bash
# The group server's Debian package on this machine, as an operator would have it: built by
# scripts/package, installed with dpkg -i, its unit checked with systemd-analyze verify, the
# installed program started with the installed settings as the package's account (no running
# systemd is needed: setpriv takes the unit's account), answering "Ping" over loopback and
# stopped by SIGTERM; then removed and purged, leaving no file, account or state behind.
#
#   bash tests/deb/test_deb.sh
#
# It installs into /usr/bin and /etc, so it needs root and a machine where the package and the
# account plexaro are not there already (CI's fresh machine); elsewhere it says why it skips.
# However it ends, what it installed is purged again.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
unit=/lib/systemd/system/plexaro-server.service
settings=/etc/plexaro/plexaro-server.toml

skip() { echo "deb test: skipped: $*"; exit 0; }
fail() { echo "deb test: FAILED: $*" >&2; [ -s "${log:-}" ] && sed 's/^/  server: /' "$log" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || skip "it installs the package into /usr/bin, which needs root"
# One run at a time on a shared machine.
exec 9>/run/lock/plexaro-deb-test.lock
flock -w 600 9 || fail "another run of this test held its lock for 10 minutes"
if dpkg-query -W -f='${Status}' plexaro-server 2>/dev/null | grep -q 'installed'; then
  skip "plexaro-server is installed on this machine already; this test would remove it"
fi
getent passwd plexaro >/dev/null && skip "the account plexaro exists already; this test would remove it"

work=$(mktemp -d /tmp/plexaro-deb-test-XXXXXX)
log="$work/server.log"
server=""
installed=0
cleanup() {
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then kill -KILL "$server" 2>/dev/null || true; fi
  [ "$installed" = 0 ] || dpkg_run --purge plexaro-server >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# dpkg waits for no lock; another developer's apt-get may hold it for a while.
dpkg_run() {
  local tries=0 out rc
  while :; do
    rc=0; out=$(dpkg "$@" 2>&1) || rc=$?
    if [ "$rc" -ne 0 ] && [[ "$out" == *"lock"* ]] && [ "$tries" -lt 300 ]; then
      tries=$((tries + 1)); flock -w 1 /var/lib/dpkg/lock-frontend true 2>/dev/null || true; continue
    fi
    printf '%s\n' "$out"
    return "$rc"
  done
}
# Waits until the command succeeds, at most $1 tenths of a second.
wait_for() {
  local bound=$1; shift
  for _ in $(seq 1 "$bound"); do "$@" && return 0; sleep 0.1; done
  return 1
}
expect_file() {  # path, "mode owner:group"
  local got; got=$(stat -c '%a %U:%G' "$1" 2>/dev/null) || fail "$1 is missing"
  [ "$got" = "$2" ] || fail "$1 is $got, not $2"
}
expect_gone() { for p in "$@"; do [ ! -e "$p" ] || fail "$p is still there"; done; }

echo "== deb: build"
bash "$here/scripts/package" deb --out "$work" >/dev/null
version=$(sed -n 's/^project(Plexaro VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
deb="$work/plexaro-server_${version}_amd64.deb"
[ -f "$deb" ] || fail "scripts/package made no $deb"
[ "$(dpkg-deb -f "$deb" Package Architecture)" = $'Package: plexaro-server\nArchitecture: amd64' ] ||
  fail "the package's control file names another package"
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles)" = "$settings" ] ||
  fail "the settings file is not the package's one conffile"

echo "== deb: install"
installed=1
dpkg_run -i "$deb" >/dev/null || fail "dpkg -i failed"
[ "$(dpkg-query -W -f='${Status} ${Version}' plexaro-server)" = "install ok installed $version" ] ||
  fail "dpkg does not list plexaro-server $version as installed"
account=$(getent passwd plexaro) || fail "postinst made no account plexaro"
uid=$(cut -d: -f3 <<<"$account")
[ "$uid" -lt 1000 ] || fail "plexaro is not a system account (uid $uid)"
[ "$(cut -d: -f7 <<<"$account")" = /usr/sbin/nologin ] || fail "plexaro can log in: $account"
getent group plexaro >/dev/null || fail "postinst made no group plexaro"
expect_file /usr/bin/plexaro-server "755 root:root"
expect_file "$settings" "640 root:plexaro"
expect_file /var/lib/plexaro "750 plexaro:plexaro"
expect_file "$unit" "644 root:root"
expect_file /usr/share/man/man1/plexaro-server.1.gz "644 root:root"
! readelf -S /usr/bin/plexaro-server | grep -q '[.]symtab' || fail "the installed program is not stripped"
! runuser -u nobody -- cat "$settings" >/dev/null 2>&1 || fail "an account of another group reads $settings"
grep -qx 'db = "/var/lib/plexaro/groups.db"' "$settings" || fail "the settings do not put the database in /var/lib/plexaro"

echo "== deb: the unit"
systemd-analyze verify "$unit" || fail "systemd-analyze verify found faults in $unit"
for line in User=plexaro NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes \
            StateDirectory=plexaro CapabilityBoundingSet= LimitNOFILE=131072 \
            'ExecStart=/usr/bin/plexaro-server --config /etc/plexaro/plexaro-server.toml'; do
  grep -qxF "$line" "$unit" || fail "$unit lacks $line"
done
# systemd's own measure of the unit's sandbox, from 0 (tight) to 10 (none): "OK" up to 2.
systemd-analyze security --offline=true --threshold=20 "$unit" >"$work/security" 2>&1 ||
  fail "systemd-analyze security rates the unit's exposure above 2: $(tail -1 "$work/security")"

echo "== deb: the installed program as plexaro"
# The unit's start, as far as this machine allows without systemd: its account, its settings and
# no new privileges. Port 0 instead of the settings' 7471, which another program here may hold
# (a flag wins over the file).
(cd / && exec setpriv --reuid plexaro --regid plexaro --init-groups --no-new-privs -- \
   /usr/bin/plexaro-server --config "$settings" --listen 127.0.0.1:0 </dev/null >/dev/null 2>"$log") &
server=$!
listening() { grep -q 'listening on 127[.]0[.]0[.]1:[0-9]* (plain TCP)' "$log"; }
wait_for 300 listening || fail "the installed program did not start listening within 30 seconds"
port=$(sed -n 's/.*listening on 127[.]0[.]0[.]1:\([0-9]*\) .*/\1/p' "$log")
answer=$(timeout 10 python3 - "$port" <<'PY'
import socket, sys
with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5) as s:
    s.sendall(b'{"Content":"Ping"}\n')
    print(s.makefile("rb").readline().decode().rstrip("\n"))
PY
) || fail "no answer to Ping"
[ "$answer" = '{"Content":"Pong"}' ] || fail "Ping got $answer"
expect_file /var/lib/plexaro/groups.db "644 plexaro:plexaro"
[ "$(ps -o user= -p "$server")" = plexaro ] || fail "the program does not run as plexaro"
kill -TERM "$server"
stopped() { ! kill -0 "$server" 2>/dev/null; }
wait_for 300 stopped || fail "the program did not stop within 30 seconds of SIGTERM"
rc=0; wait "$server" || rc=$?
server=""
[ "$rc" = 0 ] || fail "the program ended with $rc after SIGTERM"
grep -q ' stopped$' "$log" || fail "the log does not end with the stop"

echo "== deb: upgrade"
# An operator's change to the settings survives an upgrade, and so do the account and the data.
echo '# changed by the operator' >>"$settings"
bash "$here/scripts/package" deb --version 1.0.1 --out "$work" >/dev/null
dpkg_run -i "$work/plexaro-server_1.0.1_amd64.deb" >/dev/null || fail "dpkg -i of 1.0.1 over $version failed"
[ "$(dpkg-query -W -f='${Status} ${Version}' plexaro-server)" = "install ok installed 1.0.1" ] ||
  fail "dpkg does not list plexaro-server 1.0.1 as installed after the upgrade"
[ "$(tail -1 "$settings")" = '# changed by the operator' ] || fail "the upgrade replaced the operator's settings"
expect_file "$settings" "640 root:plexaro"
expect_file /var/lib/plexaro/groups.db "644 plexaro:plexaro"
[ "$(id -u plexaro)" = "$uid" ] || fail "the upgrade made the account plexaro anew"

echo "== deb: remove"
dpkg_run -r plexaro-server >/dev/null || fail "dpkg -r failed"
expect_gone /usr/bin/plexaro-server "$unit" /usr/share/man/man1/plexaro-server.1.gz /usr/share/doc/plexaro-server
# Removing keeps the settings, the data and the account for a later installation.
[ -f "$settings" ] && [ -f /var/lib/plexaro/groups.db ] && getent passwd plexaro >/dev/null ||
  fail "dpkg -r removed the settings, the database or the account"

echo "== deb: purge"
dpkg_run --purge plexaro-server >/dev/null || fail "dpkg --purge failed"
installed=0
expect_gone /etc/plexaro /var/lib/plexaro /var/log/plexaro \
  /etc/systemd/system/multi-user.target.wants/plexaro-server.service \
  /var/lib/systemd/deb-systemd-helper-enabled/plexaro-server.service \
  /var/lib/systemd/deb-systemd-helper-enabled/multi-user.target.wants/plexaro-server.service
! getent passwd plexaro >/dev/null || fail "the account plexaro is still there"
! getent group plexaro >/dev/null || fail "the group plexaro is still there"
! dpkg-query -W plexaro-server >/dev/null 2>&1 || fail "dpkg still knows plexaro-server"
echo "deb test: passed"
