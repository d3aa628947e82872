#!/usr/bin/env bash
# Runs a command with extra host names resolved through a hosts file of its own, in a private
# mount namespace: the machine's /etc/hosts is never touched, and nothing outside the command
# sees the names.
#   private_hosts.sh "ADDRESS NAME..." [ "ADDRESS NAME..." ...] -- COMMAND [ARGS...]
set -euo pipefail
lines=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  lines+=("$1")
  shift
done
[ "${1:-}" = -- ] || { echo "usage: $0 \"ADDRESS NAME...\"... -- COMMAND [ARGS...]" >&2; exit 2; }
shift
hosts=$(mktemp -t tovek-hosts-XXXXXX)
trap 'rm -f "$hosts"' EXIT
{
  printf '%s\n' "${lines[@]}"
  cat /etc/hosts
} >"$hosts"
chmod 644 "$hosts"
# --propagation private: the bind mount must not leak back into the machine's namespace.
unshare --mount --propagation private -- sh -c 'mount --bind "$0" /etc/hosts && shift && exec "$@"' "$hosts" _ "$@"
