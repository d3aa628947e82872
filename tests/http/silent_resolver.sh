#!/usr/bin/env bash
# Runs TEST (natively, or under Wine through RUNNER) where every name look-up goes to a DNS
# server that never answers: in a mount namespace of its own, /etc/resolv.conf names a UDP port
# on ADDRESS that takes each query and answers none, one attempt of 30 s. Nothing outside the
# namespace sees the file.
#   silent_resolver.sh ADDRESS TEST [RUNNER...]
set -euo pipefail
if [ "${TOVEK_IN_RESOLVER_NS:-}" != 1 ]; then
  exec unshare --mount --propagation private env TOVEK_IN_RESOLVER_NS=1 bash "$0" "$@"
fi
address=$1 test=$2
shift 2
runner=("$@")
work=$(mktemp -d -t tovek-resolver-XXXXXX)
server=""
trap '[ -z "$server" ] || kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
printf 'nameserver %s\noptions timeout:30 attempts:1\n' "$address" >"$work/resolv.conf"
chmod 644 "$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf

# Debian's interpreter: the server needs only the standard library.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
"$py" - "$address" "$work/ready" <<'PY' &
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 53))
open(sys.argv[2], "w").write("ready\n")
s.settimeout(1)
end = time.time() + 180
while time.time() < end:
    try:
        s.recv(4096)  # taken, never answered
    except socket.timeout:
        pass
PY
server=$!
for _ in $(seq 1 100); do [ -s "$work/ready" ] && break; sleep 0.05; done
[ -s "$work/ready" ] || { echo "FAIL the silent resolver did not start"; exit 1; }
TOVEK_SILENT_RESOLVER=1 "${runner[@]}" "$test"
