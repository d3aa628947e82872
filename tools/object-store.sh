#!/usr/bin/env bash
# A real S3 object store for tests: a one-node Ceph cluster (one monitor, one OSD keeping its
# data in memory, and the S3 gateway) on one loopback address, everything private to STATEDIR
# and nothing in /etc/ceph. Buckets are reached virtual-host style under the name s3.test:
# Host "tovek.s3.test" means bucket "tovek".
#   object-store.sh start ADDRESS STATEDIR   returns once the gateway answers; prints the
#                                            start-up time; S3 keys in STATEDIR/keys.env
#   object-store.sh stop STATEDIR            ends the daemons by their recorded PIDs
#   object-store.sh admin STATEDIR ARGS...   radosgw-admin against this store
set -euo pipefail

# Fixed test keys of the store's one user.
access_key=TOVEKTESTACCESSKEY01
secret_key=tovek-test-secret-key-not-for-production

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local limit=$1 start=$SECONDS
  shift
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS - start >= limit)); then
      return 1
    fi
    sleep 0.05
  done
}

# Starts a daemon in the foreground of a session of its own, its output in the log folder,
# and records its PID.
run_daemon() { # name command...
  local name=$1
  shift
  setsid "$@" -f </dev/null >"$state/log/$name.out" 2>&1 &
  echo $! >>"$state/pids"
}

alive() { # pid: running and not a zombie
  local s
  s=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ "$s" != Z ]
}

fail_start() {
  echo "object store did not start: $*" >&2
  tail -n 20 "$state"/log/*.log "$state"/log/*.out 2>/dev/null >&2 || true
  "$0" stop "$state" || true
  exit 1
}

case "${1:-}" in
start)
  address=$2
  state=$3
  rm -rf "$state"
  mkdir -p "$state"/{run,log,mon,osd}
  state=$(realpath "$state")
  # A gateway already answering there (a store a killed test left running) would pass for ours.
  if curl -s -o /dev/null --max-time 2 "http://$address/"; then
    fail_start "something already answers on $address:80"
  fi
  started=$(date +%s.%N)
  fsid=$(cat /proc/sys/kernel/random/uuid)
  conf=$state/ceph.conf
  # Each line is there because a store without it failed or stalled here.
  cat >"$conf" <<CONF
[global]
fsid = $fsid
mon_host = v2:$address:3300
public_addr = $address
cluster_addr = $address
ms_bind_msgr1 = false
ms_bind_port_min = 6800
ms_bind_port_max = 7300
auth_cluster_required = none
auth_service_required = none
auth_client_required = none
ms_mon_client_mode = crc
run_dir = $state/run
admin_socket = $state/run/\$name.asok
pid_file = $state/run/\$name.pid
log_file = $state/log/\$name.log
mon_data = $state/mon/\$id
osd_data = $state/osd/\$id
osd_objectstore = memstore
memstore_device_bytes = 1073741824
osd_pool_default_size = 1
osd_pool_default_min_size = 1
mon_allow_pool_size_one = true
osd_crush_chooseleaf_type = 0
osd_pool_default_pg_num = 8
osd_pool_default_pgp_num = 8
osd_pool_default_pg_autoscale_mode = off
mon_warn_on_pool_no_redundancy = false
paxos_propose_interval = 0.05
mon_data_avail_warn = 2
mon_data_avail_crit = 1
rgw_frontends = beast endpoint=$address:80
rgw_dns_name = s3.test
CONF
  export CEPH_CONF=$conf
  monmaptool --create --fsid "$fsid" --addv a "[v2:$address:3300]" "$state/monmap" >/dev/null
  ceph-mon --mkfs -i a --monmap "$state/monmap" >"$state/log/mkfs-mon.out" 2>&1 ||
    fail_start "ceph-mon --mkfs"
  run_daemon mon ceph-mon -i a
  wait_for 20 timeout 5 ceph mon stat || fail_start "the monitor did not answer"
  osd_uuid=$(cat /proc/sys/kernel/random/uuid)
  osd_id=$(timeout 10 ceph osd new "$osd_uuid") || fail_start "ceph osd new"
  mkdir -p "$state/osd/$osd_id"
  ceph-osd -i "$osd_id" --mkfs --osd-uuid "$osd_uuid" >"$state/log/mkfs-osd.out" 2>&1 ||
    fail_start "ceph-osd --mkfs"
  run_daemon osd ceph-osd -i "$osd_id"
  osd_up() { timeout 5 ceph osd dump 2>/dev/null | grep -q "^osd\.$osd_id up "; }
  wait_for 30 osd_up || fail_start "the OSD did not come up"
  run_daemon rgw radosgw -n client.rgw
  gateway_up() { curl -s -o /dev/null -w '%{http_code}' --max-time 2 "http://$address/" | grep -qx 200; }
  wait_for 60 gateway_up || fail_start "the gateway did not answer on $address:80"
  ready=$(date +%s.%N)
  timeout 30 radosgw-admin user create --uid tovek --display-name "tovek publisher" \
    --access-key "$access_key" --secret-key "$secret_key" >"$state/log/user.out" 2>&1 ||
    fail_start "radosgw-admin user create"
  printf 'AWS_ACCESS_KEY_ID=%s\nAWS_SECRET_ACCESS_KEY=%s\n' "$access_key" "$secret_key" >"$state/keys.env"
  chmod 600 "$state/keys.env"
  printf 'object store up on %s:80 in %.2f s (first anonymous 200), user ready in %.2f s\n' \
    "$address" "$(awk "BEGIN{print $ready - $started}")" "$(awk "BEGIN{print $(date +%s.%N) - $started}")"
  ;;
stop)
  state=$2
  [ -f "$state/pids" ] || exit 0
  # The state is thrown away, so there is nothing to shut down cleanly; an orderly stop
  # takes seconds to minutes (the OSD and the gateway each wait for the other).
  while read -r pid; do
    kill -9 "$pid" 2>/dev/null || true
  done <"$state/pids"
  while read -r pid; do
    for _ in $(seq 1 100); do
      alive "$pid" || break
      sleep 0.05
    done
  done <"$state/pids"
  rm -f "$state/pids"
  ;;
admin)
  state=$2
  shift 2
  CEPH_CONF=$state/ceph.conf exec radosgw-admin "$@"
  ;;
*)
  echo "usage: $0 start ADDRESS STATEDIR | stop STATEDIR | admin STATEDIR ARGS..." >&2
  exit 2
  ;;
esac
