#!/usr/bin/env bash
# End-to-end: the demo host under Wine with the real Plexaro.dll, registered and created by its
# ProgID, against the native group server on a free port with a fresh database. Runs the demo
# tour and then reads the server's database and log; then the resilience tour, during which the
# server is started late, killed and started again; then servers the host must not trust over
# TLS (certificates made afresh by certificates.sh), each refused and said so in its status bar.
#
#   tours.sh BIN_DIR SERVER_BINARY SOURCE_DIR WORK_DIR
set -euo pipefail
bin=$1 server=$2 source=$3 work=$4
. "$source/scripts/wineenv"
. "$source/scripts/demo-lib.sh"
if [ ! -x "$server" ]; then
  echo "no group server at $server: build the server preset first (scripts/test does)" >&2
  exit 1
fi
rm -rf "$work"
mkdir -p "$work"
failures=0
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then
    echo "ok: $1"
  else
    echo "FAILED: $1: expected [$2], found [$3]"
    failures=$((failures + 1))
  fi
}
query() { sqlite3 "$db" "$1"; }
cleanup() { stop_server -KILL; unregister_module "$bin/Plexaro.dll"; }
trap cleanup EXIT
register_module "$bin/Plexaro.dll"
certs=$work/certs
bash "$source/tests/e2e/certificates.sh" "$source" "$certs"

echo "== the demo tour, over TLS"
use_tls "$certs"
db=$work/demo.db
start_server "$server" "$db" "$work/server.log"
members_before=$(query "SELECT count(*) FROM group_members WHERE group_id = 1")
rc=0
run_tour "$bin" "$source/demohost/tours/demo.tour" "$work/demo-pictures" "$SERVER_ADDRESS" \
  >"$work/demo-transcript.txt" || rc=$?
cat "$work/demo-transcript.txt"
stop_server
check "the demo tour passed" 0 "$rc"
group="新产品讨论组"
check "the new group's owner" owner \
  "$(query "SELECT m.role FROM group_members m JOIN chat_groups g ON g.id = m.group_id WHERE g.name = '$group' AND m.account = 'admin'")"
check "the new group's members: its owner and the department 第一组 added from the tree" \
  "admin|lisi|u00003|u00004|u00005|u00006|u00007|u00008|u00009|u00010|u00011|u00012|wangwu|zhangsan|zhaoliu" \
  "$(query "SELECT m.account FROM group_members m JOIN chat_groups g ON g.id = m.group_id WHERE g.name = '$group' ORDER BY m.account" | paste -sd '|')"
check "the two board messages the owner posted" "发布计划|第一版计划于下月中旬发布。||admin;需求评审纪要|评审了新产品第一版的需求，下周定稿。|产品部|admin" \
  "$(query "SELECT b.title, b.content, b.memo, b.publisher FROM board_messages b JOIN chat_groups g ON g.id = b.group_id WHERE g.name = '$group' ORDER BY b.title" | paste -sd ';')"
check "the new group's description" "新产品的需求、设计与发布计划。" \
  "$(query "SELECT description FROM chat_groups WHERE name = '$group'")"
check "the notice the owner set" "本周五下午三点在三楼会议室评审需求，请准时参加。" \
  "$(query "SELECT notice FROM chat_groups WHERE name = '$group'")"
check "the shared-file settings the owner set" "4096|50|doc;xls;ppt;pdf" \
  "$(query "SELECT s.share_mb, s.file_mb, s.limit_type FROM share_settings s JOIN chat_groups g ON g.id = s.group_id WHERE g.name = '$group'")"
check "the group a plain member tried to dissolve, with all its members" "研发中心技术交流群|$members_before" \
  "$(query "SELECT g.name, count(m.account) FROM chat_groups g JOIN group_members m ON m.group_id = g.id WHERE g.id = 1 GROUP BY g.id")"
check "the requests that reached the server" "admin CreateGroup ok|admin SetGroupInfo ok|admin SetShareInfo ok|admin AddShareMsg ok|admin AddShareMsg ok|admin SelectShareMsg ok|wangwu DelGroup forbidden" \
  "$(grep -oE '(admin (CreateGroup|SetGroupInfo|SetShareInfo|AddShareMsg|SelectShareMsg)|wangwu DelGroup) [a-z-]+' "$work/server.log" | paste -sd '|')"
check "one member added per user of the department, none twice" "14" \
  "$(grep -cE 'admin UpdateGroupUser ok' "$work/server.log")"
check "the database's integrity" ok "$(query 'PRAGMA integrity_check')"

check "the demo tour's two connections were TLS, their certificates verified" 2 \
  "$(grep -c 'connected to localhost:[0-9]* (TLS 1\.[23], certificate verified)' "$work/demo-transcript.txt")"

echo "== the resilience tour, over TLS"
db=$work/resilience.db
port=$(free_port)
on_checkpoint() {
  case $1 in
    start-server) start_server "$server" "$db" "$work/resilience-server.log" "127.0.0.1:$port" ;;
    stop-server) stop_server -KILL ;;
  esac
}
rc=0
run_tour "$bin" "$source/tests/e2e/resilience.tour" "$work/resilience-pictures" "localhost:$port" || rc=$?
stop_server
check "the resilience tour passed" 0 "$rc"
check "the host's information requests that reached the server (before and after the restart)" 2 \
  "$(grep -c 'zhangsan GetInfo ok' "$work/resilience-server.log")"
check "the refused sign-in" 1 "$(grep -c 'Login login-failed' "$work/resilience-server.log")"

echo "== plain text to a server on this machine"
use_tls ""
db=$work/plain.db
start_server "$server" "$db" "$work/plain-server.log"
rc=0
run_tour "$bin" "$source/tests/e2e/tls.tour" "$work/tls-pictures" "$SERVER_ADDRESS" --section plain-loopback || rc=$?
stop_server
check "a sign-in in plain text on loopback" 0 "$rc"

echo "== TLS: servers the host must not trust"
ca=$(winepath -w "$certs/ca.pem")
# refused SECTION WHAT [LISTENER...]: the tour's section against the listener started on a free
# port of localhost (its command has PORT in place of the port); the host must refuse it and send
# nothing of the sign-in.
refused() {
  local section=$1 what=$2
  shift 2
  local port rc=0
  port=$(free_port)
  "${@//PORT/$port}" >"$work/listener-$section.log" 2>&1 &
  local listener=$!
  run_tour "$bin" "$source/tests/e2e/tls.tour" "$work/tls-pictures" "localhost:$port" --ca-file "$ca" \
    --section "$section" >"$work/tls-$section.txt" || rc=$?
  kill "$listener" 2>/dev/null || true
  wait "$listener" 2>/dev/null || true
  cat "$work/tls-$section.txt"
  check "a server with $what refused, the status bar saying why" 0 "$rc"
  check "nothing of the sign-in sent to a server with $what" 0 "$(grep -c 'Content":"Login' "$work/tls-$section.txt")"
}
s_server() {  # s_server CERTIFICATE [options...]: openssl's TLS server on PORT
  local name=$1
  shift
  echo openssl s_server -quiet -accept 127.0.0.1:PORT -cert "$certs/$name.pem" -key "$certs/$name.key" "$@"
}
refused stranger "a certificate from another CA" $(s_server stranger)
refused expired "an expired certificate" $(s_server expired)
refused wrong-name "a certificate for another name" $(s_server wrong-name)
# Debian's OpenSSL offers TLS 1.1 only at security level 0.
refused old-tls "TLS 1.1 only" $(s_server server -tls1_1 -cipher DEFAULT:@SECLEVEL=0)

# A server that speaks plain text: the host sent it a TLS handshake and nothing else.
record=$work/plain-listener.bytes
: >"$record"
python3 "$source/tests/e2e/plain_listener.py" "$record" >"$work/plain-listener.log" 2>&1 &
plain=$!
port=$(timeout 10 grep -m1 -o '127.0.0.1:[0-9]*' <(tail -f --pid=$plain "$work/plain-listener.log") | sed 's/.*://') || true
rc=0
run_tour "$bin" "$source/tests/e2e/tls.tour" "$work/tls-pictures" "localhost:$port" --ca-file "$ca" \
  --section plain-server >"$work/tls-plain-server.txt" || rc=$?
kill "$plain" 2>/dev/null || true
wait "$plain" 2>/dev/null || true
cat "$work/tls-plain-server.txt"
check "a plain-text server refused, the status bar saying why" 0 "$rc"
check "what the plain-text server received begins as a TLS handshake record" 16 "$(head -c 1 "$record" | od -An -tx1 | tr -d ' ')"
check "the plain-text server received no sign-in and no password" 0 \
  "$(grep -c -a -e 'Login' -e 'plexaro-demo' "$record" || true)"

# No plain text to a server on another machine unless asked for by name.
rc=0
out=$(wine "$bin/demohost.exe" --server 192.0.2.10:7471 --sign-in zhangsan 2>&1) || rc=$?
check "plain text to a server on another machine refused at start" 2 "$rc"
check "the refusal names the options" 1 "$(grep -c -e '--ca-file FILE.*--insecure-plaintext' <<<"$out")"

echo "$(( failures == 0 ? 1 : 0 )) passed, $(( failures == 0 ? 0 : 1 )) failed"
[ "$failures" -eq 0 ]
