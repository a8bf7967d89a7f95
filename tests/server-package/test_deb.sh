#!/usr/bin/env bash
# The group server's Debian package on this machine, as an operator installs it: built with
# scripts/package, installed with dpkg -i, its unit checked with systemd-analyze verify, the
# installed program started with the installed settings as the package's account (setpriv: no
# systemd needs to run), then removed and purged with nothing left. Needs root (dpkg); without it
# the run is skipped, saying so. Each case prints PASS or FAIL; the first failure ends the run,
# and the package is purged whatever happened.
#
#   bash tests/server-package/test_deb.sh [WORK_DIR]
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "server package: SKIP (dpkg -i needs root)"
  exit 0
fi
work=$(mktemp -d "${1:-/tmp}/plexaro-deb-XXXXXX")
server_pid=""
passed=0
finish() {
  [ -z "$server_pid" ] || kill -KILL "$server_pid" 2>/dev/null || true
  if dpkg-query -W -f='${Status}' plexaro-server 2>/dev/null | grep -q 'installed\|config-files'; then
    dpkg -P plexaro-server >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "FAIL $case: $*"
  echo "$passed passed, 1 failed"
  exit 1
}
pass() {
  echo "PASS $case"
  passed=$((passed + 1))
}
expect() {  # expect WHAT ACTUAL EXPECTED
  [ "$2" = "$3" ] || fail "$1 is '$2', not '$3'"
}

case=build
version=$(sed -n 's/^project(Plexaro VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' "$here/CMakeLists.txt")
timeout 600 bash "$here/scripts/package" server --out "$work" >"$work/package.log" 2>&1 || fail "$(cat "$work/package.log")"
deb="$work/plexaro-server_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $deb"
expect "the package's version" "$(dpkg-deb -f "$deb" Version)" "$version"
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | grep -v '^$' > "$work/files"
pass

case=install
# A package left by an earlier run that did not end goes first.
dpkg -P plexaro-server >/dev/null 2>&1 || true
timeout 120 dpkg -i "$deb" >"$work/install.log" 2>&1 || fail "$(cat "$work/install.log")"
expect "the package's state" "$(dpkg-query -W -f='${Status}' plexaro-server)" "install ok installed"
pass

case=account-and-files
IFS=: read -r _ _ uid gid _ home shell < <(getent passwd plexaro) || fail "no account plexaro"
[ "$uid" -lt 1000 ] || fail "plexaro is no system account (uid $uid)"
expect "plexaro's group" "$(getent group "$gid" | cut -d: -f1)" plexaro
expect "plexaro's home" "$home" /var/lib/plexaro
expect "plexaro's shell" "$shell" /usr/sbin/nologin
expect "/etc/plexaro" "$(stat -c '%a %U %G' /etc/plexaro)" "750 root plexaro"
expect "the settings file" "$(stat -c '%a %U %G' /etc/plexaro/server.toml)" "640 root plexaro"
dpkg-query -W -f='${Conffiles}\n' plexaro-server | grep -q '^ /etc/plexaro/server.toml ' ||
  fail "the settings file is no conffile"
expect "/var/lib/plexaro" "$(stat -c '%a %U %G' /var/lib/plexaro)" "750 plexaro plexaro"
zcat /usr/share/man/man8/plexaro-server.8.gz | grep -q -- 'metrics-listen' || fail "the man page lacks the settings"
/usr/bin/plexaro-server --help | grep -q -- '--config FILE' || fail "--help lacks --config"
pass

case=unit
unit=/lib/systemd/system/plexaro-server.service
timeout 60 systemd-analyze verify "$unit" >"$work/verify.log" 2>&1 || fail "$(cat "$work/verify.log")"
# systemd-analyze verify answers 0 for some faults it only reports.
if grep -v '^$' "$work/verify.log" | grep -q .; then fail "$(cat "$work/verify.log")"; fi
for line in "User=plexaro" "ExecStart=/usr/bin/plexaro-server --config /etc/plexaro/server.toml" \
            "NoNewPrivileges=yes" "ProtectSystem=strict" "ProtectHome=yes" "PrivateTmp=yes" \
            "StateDirectory=plexaro" "CapabilityBoundingSet=" "LimitNOFILE=65536"; do
  grep -qx -- "$line" "$unit" || fail "the unit lacks $line"
done
pass

case=run-as-the-account
# The installed settings, with ports of the test's own (a flag wins over the file).
setpriv --reuid=plexaro --regid=plexaro --init-groups --inh-caps=-all \
  /usr/bin/plexaro-server --config /etc/plexaro/server.toml --listen 127.0.0.1:0 --metrics-listen 127.0.0.1:0 \
  2>"$work/server.log" &
server_pid=$!
# Waits for the line itself (tail ends with the program, or at the bound).
port=$(grep -m1 -o ' listening on 127\.0\.0\.1:[0-9]*' \
       <(timeout 30 tail -n +1 --pid="$server_pid" -f "$work/server.log") | sed 's/.*://')
[ -n "$port" ] || fail "no listening line: $(cat "$work/server.log")"
monitoring=$(sed -n 's/.* monitoring on 127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$work/server.log")
expect "/readyz" "$(curl -s --max-time 10 "http://127.0.0.1:$monitoring/readyz")" "ready"
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf '{"Content":"Ping"}\n' >&3
read -r -t 10 answer <&3 || fail "no answer to Ping"
exec 3>&-
expect "the answer to Ping" "$answer" '{"Content":"Pong"}'
expect "the database" "$(stat -c '%U %G' /var/lib/plexaro/groups.db)" "plexaro plexaro"
expect "the program's account" "$(ps -o user= -p "$server_pid")" plexaro
kill -TERM "$server_pid"
timeout 30 tail --pid="$server_pid" -f /dev/null || fail "the program did not stop"
wait "$server_pid"
status=$?
server_pid=""
expect "the exit status" "$status" 0
pass

case=remove
timeout 120 dpkg -r plexaro-server >"$work/remove.log" 2>&1 || fail "$(cat "$work/remove.log")"
[ ! -e /usr/bin/plexaro-server ] || fail "the program is still there"
[ ! -e "$unit" ] || fail "the unit is still there"
[ -e /etc/plexaro/server.toml ] || fail "the settings went with a remove (only a purge takes them)"
pass

case=purge
timeout 120 dpkg -P plexaro-server >"$work/purge.log" 2>&1 || fail "$(cat "$work/purge.log")"
if dpkg-query -W plexaro-server >/dev/null 2>&1; then fail "dpkg still knows the package"; fi
for path in /etc/plexaro /var/lib/plexaro /var/log/plexaro; do
  [ ! -e "$path" ] || fail "$path is still there"
done
while read -r path; do
  [ -d "$path" ] && continue  # folders others share (/usr/bin, /etc)
  [ ! -e "$path" ] || fail "$path is still there"
done < "$work/files"
if getent passwd plexaro >/dev/null; then fail "the account plexaro is still there"; fi
if getent group plexaro >/dev/null; then fail "the group plexaro is still there"; fi
pass

echo "server package: $passed passed, 0 failed"
