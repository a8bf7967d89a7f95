# Sourced by scripts/run and the end-to-end test: the group server, the module's registration
# and tours of the demo host, with every wait bounded. Expects scripts/wineenv sourced.

# The demo host runs as the module's users have it: under a Chinese user locale (dates in its
# formats), which Wine takes from LC_ALL. Only Wine's processes get it: the Linux tools have no
# such locale installed, and Wine needs none.
DEMO_LOCALE=zh_CN.UTF-8

# use_tls DIR: from here on the server speaks TLS with DIR/server.pem (make_certificates) and the
# demo host connects to "localhost", the name in that certificate, trusting DIR/ca.pem only.
use_tls() { DEMO_TLS_DIR=$1; }

# start_server BINARY DB LOG [ADDRESS:PORT]: a server on the database (seeded with the demo data
# when empty), by default on a free port; sets SERVER_PID and SERVER_ADDRESS (the address the
# demo host is to connect to) once it listens.
start_server() {
  local binary=$1 db=$2 log=$3 listen=${4:-127.0.0.1:0}
  local tls=()
  [ -z "${DEMO_TLS_DIR:-}" ] || tls=(--tls-cert "$DEMO_TLS_DIR/server.pem" --tls-key "$DEMO_TLS_DIR/server.key")
  : >>"$log"
  local from=$(( $(wc -l <"$log") + 1 ))
  # The demo accounts' password hashes are made at the cheapest cost: this server is a demo's.
  "$binary" --db "$db" --seed-demo --listen "$listen" --pwhash-cost min "${tls[@]}" 2>>"$log" &
  SERVER_PID=$!
  SERVER_ADDRESS=$(timeout 30 grep -m1 -o 'listening on [0-9.]*:[0-9]*' \
                     <(tail -n +"$from" -f --pid="$SERVER_PID" "$log") | sed 's/listening on //') || true
  [ -z "${DEMO_TLS_DIR:-}" ] || [ -z "$SERVER_ADDRESS" ] || SERVER_ADDRESS=localhost:${SERVER_ADDRESS##*:}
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

# The demo host's options for the link: the CA file after use_tls, none otherwise (plain text to
# a server on loopback).
link_options() {
  [ -z "${DEMO_TLS_DIR:-}" ] || printf '%s\n' --ca-file "$(winepath -w "$DEMO_TLS_DIR/ca.pem")"
}

# run_tour BIN_DIR TOUR PICTURES SERVER_ADDRESS [demohost options...]: runs the tour and prints
# its transcript as it comes. A line "checkpoint: NAME" runs the shell function on_checkpoint
# with NAME (when defined) while the host waits in its next step. Returns the host's result.
run_tour() {
  local bin=$1 tour=$2 pictures=$3 address=$4
  shift 4
  local link
  mapfile -t link < <(link_options)
  set -- "${link[@]}" "$@"
  mkdir -p "$pictures"
  coproc HOST { env LC_ALL="$DEMO_LOCALE" wine "$bin/demohost.exe" --server "$address" --tour "$(winepath -w "$tour")" \
                  --pictures "$(winepath -w "$pictures")" "$@" 2>&1; }
  local pid=$HOST_PID line rc=0 out
  # Bash closes the coprocess's descriptors and unsets HOST once it has been reaped, perhaps
  # before its last lines are read: read from a copy of our own.
  exec {out}<&"${HOST[0]}"
  # Every step of a tour is bounded by far less than this; silence this long is a hang. Only a
  # read that timed out (status over 128) means that: at the end of the output the host may still
  # be exiting, or be a zombie not yet reaped, and must not be killed for it.
  local hung=0
  while :; do
    if IFS= read -r -t 120 -u "$out" line; then
      printf '%s\n' "$line"
      case $line in
        "checkpoint: "*) if declare -F on_checkpoint >/dev/null; then on_checkpoint "${line#checkpoint: }"; fi ;;
      esac
    else
      [ $? -gt 128 ] && hung=1
      # A last line without its line feed.
      [ -z "$line" ] || printf '%s\n' "$line"
      break
    fi
  done
  if [ "$hung" = 1 ] && kill -0 "$pid" 2>/dev/null; then
    echo "the demo host said nothing for 120 s: stopped" >&2
    kill "$pid" 2>/dev/null || true
  fi
  wait "$pid" || rc=$?
  exec {out}<&-
  # GDI leaves the fourth byte of each pixel 0; the PNGs have no alpha channel.
  return $rc
}

# make_certificates DIR: a throwaway CA (DIR/ca.pem, its key DIR/ca.key) and a server certificate
# it issued for this machine (DIR/server.pem and DIR/server.key: "localhost", 127.0.0.1 and ::1),
# valid for two days (the CA for three). Made afresh for every run; no key of the demo is kept in
# the repository. RSA keys: Wine's certificate check refuses about one ECDSA signature in a
# hundred (those whose r or s is shorter than the curve, which it does not pad).
make_certificates() {
  local dir=$1
  mkdir -p "$dir"
  (
    cd "$dir"
    umask 077
    openssl req -x509 -newkey rsa:2048 -nodes -days 3 \
      -subj "/O=Plexaro demo/CN=Plexaro demo CA" -keyout ca.key -out ca.pem \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    issue_certificate server ca "/O=Plexaro demo/CN=localhost" "DNS:localhost,IP:127.0.0.1,IP:::1" 2
  ) || { echo "could not make the demo's certificates in $dir" >&2; return 1; }
}

# issue_certificate NAME ISSUER SUBJECT ALT_NAMES DAYS [EXTENDED_KEY_USAGE]: NAME.pem and NAME.key
# in the current folder, issued by ISSUER.pem with ISSUER.key.
issue_certificate() {
  local name=$1 issuer=$2 subject=$3 alt=$4 days=$5 usage=${6:-serverAuth}
  openssl req -newkey rsa:2048 -nodes -subj "$subject" \
    -keyout "$name.key" -out "$name.csr" 2>/dev/null
  printf 'subjectAltName=%s\nextendedKeyUsage=%s\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n' \
    "$alt" "$usage" >"$name.ext"
  openssl x509 -req -in "$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -CAcreateserial -days "$days" \
    -sha256 -extfile "$name.ext" -out "$name.pem" 2>/dev/null
  rm -f "$name.csr" "$name.ext"
}
