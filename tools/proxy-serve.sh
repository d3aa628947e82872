#!/usr/bin/env bash
# A private HTTP proxy (tinyproxy) on one loopback address and port, run in the foreground of a
# process of its own with a configuration of its own; the system's tinyproxy service and its
# settings are never used.
#   proxy-serve.sh start ADDRESS PORT STATEDIR [deny-auth|deny-connect]   (returns once it
#       accepts connections; with deny-auth it wants Basic credentials, user "tovek" password
#       "secret", and answers 407 to any request without them; with deny-connect it opens
#       tunnels (CONNECT) to port 563 only, and answers 403 to one for any other port)
#   proxy-serve.sh stop [ADDRESS PORT] STATEDIR
# STATEDIR/logs/tinyproxy.log names each request the proxy took.
set -euo pipefail

case "${1:-}" in
start)
  [ $# -ge 4 ] || { echo "usage: $0 start ADDRESS PORT STATEDIR [deny-auth|deny-connect]" >&2; exit 2; }
  address=$2 port=$3 state=$4 mode=${5:-}
  case "$mode" in
  "" | deny-auth | deny-connect) ;;
  *) echo "unknown mode: $mode" >&2; exit 2 ;;
  esac
  mkdir -p "$state/logs"
  state=$(realpath "$state")
  auth_line=""
  [ "$mode" = deny-auth ] && auth_line="BasicAuth tovek secret"
  # Without a ConnectPort line tinyproxy tunnels to any port.
  connect_line=""
  [ "$mode" = deny-connect ] && connect_line="ConnectPort 563"
  # No User line: it runs as whoever starts it (root in the tests, like tools/nginx-serve.sh).
  cat >"$state/tinyproxy.conf" <<CONF
Listen $address
Port $port
Timeout 120
MaxClients 64
LogFile "$state/logs/tinyproxy.log"
LogLevel Info
DisableViaHeader Yes
$auth_line
$connect_line
CONF
  tinyproxy -d -c "$state/tinyproxy.conf" </dev/null >"$state/logs/stdout.log" 2>&1 &
  echo $! >"$state/pid"
  for _ in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/$address/$port") 2>/dev/null; then
      exit 0
    fi
    if ! kill -0 "$(cat "$state/pid")" 2>/dev/null; then
      echo "tinyproxy did not start:" >&2
      cat "$state/logs/stdout.log" "$state/logs/tinyproxy.log" >&2 2>/dev/null || true
      exit 1
    fi
    sleep 0.05
  done
  echo "tinyproxy did not answer on $address:$port" >&2
  exit 1
  ;;
stop)
  [ $# -eq 2 ] || [ $# -eq 4 ] || { echo "usage: $0 stop [ADDRESS PORT] STATEDIR" >&2; exit 2; }
  state=${!#}
  [ -f "$state/pid" ] || exit 0
  pid=$(cat "$state/pid")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$state/pid"
  ;;
*)
  echo "usage: $0 start ADDRESS PORT STATEDIR [deny-auth|deny-connect] | stop [ADDRESS PORT] STATEDIR" >&2
  exit 2
  ;;
esac
