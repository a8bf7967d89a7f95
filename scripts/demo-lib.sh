# Sourced by scripts/run and the end-to-end test: the group server, the module's registration
# and tours of the demo host, with every wait bounded. Expects scripts/wineenv sourced.

# The demo host runs as the module's users have it: under a Chinese user locale (dates in its
# formats), which Wine takes from LC_ALL. Only Wine's processes get it: the Linux tools have no
# such locale installed, and Wine needs none.
DEMO_LOCALE=zh_CN.UTF-8

# start_server BINARY DB LOG [ADDRESS:PORT]: a server on the database (seeded with the demo data
# when empty), by default on a free port; sets SERVER_PID and SERVER_ADDRESS once it listens.
start_server() {
  local binary=$1 db=$2 log=$3 listen=${4:-127.0.0.1:0}
  : >>"$log"
  local from=$(( $(wc -l <"$log") + 1 ))
  # The demo accounts' password hashes are made at the cheapest cost: this server is a demo's.
  "$binary" --db "$db" --seed-demo --listen "$listen" --pwhash-cost min 2>>"$log" &
  SERVER_PID=$!
  SERVER_ADDRESS=$(timeout 30 grep -m1 -o 'listening on [0-9.]*:[0-9]*' \
                     <(tail -n +"$from" -f --pid="$SERVER_PID" "$log") | sed 's/listening on //') || true
  if [ -z "$SERVER_ADDRESS" ]; then
    echo "the group server did not start; its log:" >&2
    tail -n 20 "$log" >&2
    return 1
  fi
}

stop_server() {
  [ -n "${SERVER_PID:-}" ] || return 0
  kill "${1:--TERM}" "$SERVER_PID" 2>/dev/null || true
  wait "$SERVER_PID" 2>/dev/null || true
  SERVER_PID=
}

# A free TCP port on the loopback address (for a server that is to start later).
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

register_module() { wine regsvr32 /s "$1"; }
unregister_module() { wine regsvr32 /s /u "$1" || true; }

# run_tour BIN_DIR TOUR PICTURES SERVER_ADDRESS [demohost options...]: runs the tour and prints
# its transcript as it comes. A line "checkpoint: NAME" runs the shell function on_checkpoint
# with NAME (when defined) while the host waits in its next step. Returns the host's result.
run_tour() {
  local bin=$1 tour=$2 pictures=$3 address=$4
  shift 4
  mkdir -p "$pictures"
  coproc HOST { env LC_ALL="$DEMO_LOCALE" wine "$bin/demohost.exe" --server "$address" --tour "$(winepath -w "$tour")" \
                  --pictures "$(winepath -w "$pictures")" "$@" 2>&1; }
  local pid=$HOST_PID line rc=0
  # Every step of a tour is bounded by far less than this; silence this long is a hang.
  while IFS= read -r -t 120 -u "${HOST[0]}" line; do
    printf '%s\n' "$line"
    case $line in
      "checkpoint: "*) if declare -F on_checkpoint >/dev/null; then on_checkpoint "${line#checkpoint: }"; fi ;;
    esac
  done || true
  if kill -0 "$pid" 2>/dev/null; then
    echo "the demo host said nothing for 120 s: stopped" >&2
    kill "$pid" 2>/dev/null || true
  fi
  wait "$pid" || rc=$?
  # GDI leaves the fourth byte of each pixel 0; the PNGs have no alpha channel.
  return $rc
}
