#!/usr/bin/env bash
# End-to-end: the demo host under Wine with the real Plexaro.dll, registered and created by its
# ProgID, against the native group server on a free port with a fresh database. Runs the demo
# tour and then reads the server's database and log; then the resilience tour, during which the
# server is started late, killed and started again.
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

echo "== the demo tour"
db=$work/demo.db
start_server "$server" "$db" "$work/server.log"
members_before=$(query "SELECT count(*) FROM group_members WHERE group_id = 1")
rc=0
run_tour "$bin" "$source/demohost/tours/demo.tour" "$work/demo-pictures" "$SERVER_ADDRESS" || rc=$?
stop_server
check "the demo tour passed" 0 "$rc"
group="新产品讨论组"
check "the new group's owner" owner \
  "$(query "SELECT m.role FROM group_members m JOIN chat_groups g ON g.id = m.group_id WHERE g.name = '$group' AND m.account = 'admin'")"
check "the new group's members" 1 \
  "$(query "SELECT count(*) FROM group_members m JOIN chat_groups g ON g.id = m.group_id WHERE g.name = '$group'")"
check "the new group's description" "新产品的需求、设计与发布计划。" \
  "$(query "SELECT description FROM chat_groups WHERE name = '$group'")"
check "the notice the owner set" "本周五下午三点在三楼会议室评审需求，请准时参加。" \
  "$(query "SELECT notice FROM chat_groups WHERE name = '$group'")"
check "the shared-file settings the owner set" "4096|50|doc;xls;ppt;pdf" \
  "$(query "SELECT s.share_mb, s.file_mb, s.limit_type FROM share_settings s JOIN chat_groups g ON g.id = s.group_id WHERE g.name = '$group'")"
check "the group a plain member tried to dissolve, with all its members" "研发中心技术交流群|$members_before" \
  "$(query "SELECT g.name, count(m.account) FROM chat_groups g JOIN group_members m ON m.group_id = g.id WHERE g.id = 1 GROUP BY g.id")"
check "the requests that reached the server" "admin CreateGroup ok|admin SetGroupInfo ok|admin SetShareInfo ok|wangwu DelGroup forbidden" \
  "$(grep -oE '(admin (CreateGroup|SetGroupInfo|SetShareInfo)|wangwu DelGroup) [a-z-]+' "$work/server.log" | paste -sd '|')"
check "the database's integrity" ok "$(query 'PRAGMA integrity_check')"

echo "== the resilience tour"
db=$work/resilience.db
port=$(free_port)
on_checkpoint() {
  case $1 in
    start-server) start_server "$server" "$db" "$work/resilience-server.log" "127.0.0.1:$port" ;;
    stop-server) stop_server -KILL ;;
  esac
}
rc=0
run_tour "$bin" "$source/tests/e2e/resilience.tour" "$work/resilience-pictures" "127.0.0.1:$port" || rc=$?
stop_server
check "the resilience tour passed" 0 "$rc"
check "the host's information requests that reached the server (before and after the restart)" 2 \
  "$(grep -c 'zhangsan GetInfo ok' "$work/resilience-server.log")"
check "the refused sign-in" 1 "$(grep -c 'Login login-failed' "$work/resilience-server.log")"

echo "$(( failures == 0 ? 1 : 0 )) passed, $(( failures == 0 ? 0 : 1 )) failed"
[ "$failures" -eq 0 ]
