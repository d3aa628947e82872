#!/usr/bin/env bash
# Runs HOST_RACE_TEST where host names lead first to IPv6 addresses that go nowhere: in a
# network and mount namespace of its own, behind a router namespace that silently drops one
# IPv6 prefix (blackhole) and answers "no route" for another (unreachable), with a hosts file
# of its own. Nothing outside the namespaces sees the routes or the names.
#   host_race_netns.sh HOST_RACE_TEST [GTEST ARGS...]
set -euo pipefail
if [ "${TOVEK_IN_RACE_NETNS:-}" != 1 ]; then
  exec unshare --net --mount --propagation private env TOVEK_IN_RACE_NETNS=1 bash "$0" "$@"
fi
router=tovek-race-router-$$
ip netns add "$router"
trap 'ip netns del "$router" 2>/dev/null || true' EXIT

# This side: loopback (the working IPv4 server) and an IPv6 link whose default route is the
# router. With a route there, the resolver keeps the IPv6 addresses first (RFC 6724).
ip link set lo up
ip link add race0 type veth peer name race1 netns "$router"
ip addr add 2001:db8:1::1/64 dev race0 nodad
ip link set race0 up
ip -6 route add default via 2001:db8:1::2
ip -n "$router" link set lo up
ip -n "$router" addr add 2001:db8:1::2/64 dev race1 nodad
ip -n "$router" link set race1 up
ip netns exec "$router" sysctl -qw net.ipv6.conf.all.forwarding=1
ip -n "$router" -6 route add blackhole 2001:db8:d0::/64
ip -n "$router" -6 route add unreachable 2001:db8:de::/64

hosts=$(mktemp -t tovek-race-hosts-XXXXXX)
trap 'ip netns del "$router" 2>/dev/null || true; rm -f "$hosts"' EXIT
cat >"$hosts" <<HOSTS
127.0.0.1 localhost
2001:db8:d0::1 dropped.test
127.41.3.1 dropped.test
::1 refused.test
127.41.3.1 refused.test
2001:db8:de::1 unreachable.test
127.41.3.1 unreachable.test
2001:db8:d0::1 dropped-only.test
::1 refused-only.test
2001:db8:de::1 unreachable-only.test
HOSTS
chmod 644 "$hosts"
mount --bind "$hosts" /etc/hosts
"$@"
