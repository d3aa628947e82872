#!/usr/bin/env bash
# Whether every supported Windows can complete a TLS handshake with a host: for each version in
# windows-tls-suites.txt (beside this script), one handshake through `openssl s_client` that
# offers what that version offers: its protocols, cipher suites, curves and signature
# algorithms.
#   check-tls-host.sh HOST [PORT]     HOST a name, an IPv4 address or an IPv6 address (with or
#                                     without brackets); PORT 443 by default
# Prints a line per version: "reached" with the protocol, suite, key exchange and signature
# agreed, or "NOT reached" with what went wrong. When any version is not reached it also prints
# what the host accepts (its TLS 1.3 and TLS 1.2 suites, its certificate's key) and exits 1;
# 0 when every version is reached; 2 on a wrong argument or a broken suites file.
# Only the handshake is checked, not the certificate's chain or name (scripts/publish.sh's fetch
# checks those, as the installer does). It connects to HOST only, each handshake bounded by
# TLS_CHECK_TIMEOUT seconds (default 10).
#   TOVEK_WINDOWS_TLS_SUITES   another suites file, in the same format
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
suites_file=${TOVEK_WINDOWS_TLS_SUITES:-$here/windows-tls-suites.txt}
limit=${TLS_CHECK_TIMEOUT:-10}

usage() {
  echo "usage: check-tls-host.sh HOST [PORT]   (HOST a name or an address; PORT 443 by default)" >&2
  exit 2
}
refuse() {
  echo "check-tls-host.sh: $*" >&2
  exit 2
}

# parse_target HOST PORT: sets `target` (s_client's -connect, and how messages show the host)
# and `sni` (its server name options: the name for a name, none for an address, which SNI may
# not carry).
parse_target() {
  local host=$1 port=$2
  [[ $port =~ ^[0-9]{1,5}$ ]] && ((10#$port >= 1 && 10#$port <= 65535)) ||
    refuse "PORT is '$port': give a number from 1 to 65535"
  port=$((10#$port))
  host=${host#[}
  host=${host%]}
  if [[ $host == *:* ]]; then
    [[ $host =~ ^[0-9A-Fa-f:.]+$ ]] || refuse "HOST '$1' is not an IPv6 address"
    target="[$host]:$port" sni=(-noservername)
  elif [[ $host =~ ^[0-9]+(\.[0-9]+){3}$ ]]; then
    target="$host:$port" sni=(-noservername)
  elif [[ $host =~ ^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$ ]]; then
    target="$host:$port" sni=(-servername "$host")
  else
    refuse "HOST is '$1': give a host name, an IPv4 address or an IPv6 address"
  fi
}

# Every suite this OpenSSL knows, by its IANA name (Schannel's names are those): its OpenSSL
# name, and whether it is a TLS 1.3 suite.
declare -A openssl_name tls13_suite
load_openssl_names() {
  local iana _ name version _rest
  while read -r iana _ name version _rest; do
    openssl_name[$iana]=$name
    [ "$version" = TLSv1.3 ] && tls13_suite[$iana]=1
  done < <(openssl ciphers -stdname 'ALL:COMPLEMENTOFALL:@SECLEVEL=0')
  [ ${#openssl_name[@]} -gt 0 ] || refuse "openssl ciphers -stdname lists no suite"
}

# The versions of the suites file, by index: name, document, protocols, groups, signature
# algorithms, the TLS 1.2 and TLS 1.3 suites OpenSSL can offer (':'-separated, in Windows'
# order), and the documented ones it cannot.
names=() documents=() protocols=() groups=() sigalgs=() tls12=() tls13=() missing=()
read_suites_file() {
  [ -r "$suites_file" ] || refuse "the suites file $suites_file cannot be read"
  local line key value n=0 i=-1 suite name
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
    read -r key value <<<"$line"
    if [ "$key" = windows ]; then
      i=$((i + 1))
      names[i]=$value documents[i]="" protocols[i]="" groups[i]="" sigalgs[i]=""
      tls12[i]="" tls13[i]="" missing[i]=""
      continue
    fi
    [ "$i" -ge 0 ] || refuse "$suites_file line $n: '$key' before the first 'windows' line"
    case $key in
    document) documents[i]=$value ;;
    protocols) protocols[i]=$value ;;
    groups) groups[i]=$value ;;
    sigalgs) sigalgs[i]=$value ;;
    TLS_* | SSL_*)
      [ -z "$value" ] || refuse "$suites_file line $n: one suite a line"
      # A curve suffix names only the curve the suite goes with; the block's groups say which.
      suite=${key%_P256}
      suite=${suite%_P384}
      suite=${suite%_P521}
      name=${openssl_name[$suite]:-}
      if [ -z "$name" ]; then
        [[ " ${missing[i]} " == *" $suite "* ]] || missing[i]+=" $suite"
      elif [ -n "${tls13_suite[$suite]:-}" ]; then
        [[ ":${tls13[i]}:" == *":$name:"* ]] || tls13[i]+="${tls13[i]:+:}$name"
      else
        [[ ":${tls12[i]}:" == *":$name:"* ]] || tls12[i]+="${tls12[i]:+:}$name"
      fi
      ;;
    *) refuse "$suites_file line $n: unknown line '$line'" ;;
    esac
  done <"$suites_file"
  [ "$i" -ge 0 ] || refuse "$suites_file names no Windows version"
  for i in "${!names[@]}"; do
    [ -n "${documents[i]}" ] || refuse "$suites_file: ${names[i]} has no 'document' line"
    [ -n "${groups[i]}" ] && [ -n "${sigalgs[i]}" ] ||
      refuse "$suites_file: ${names[i]} needs a 'groups' and a 'sigalgs' line"
    case " ${protocols[i]} " in
    *" TLSv1.2 "* | *" TLSv1.3 "*) ;;
    *) refuse "$suites_file: ${names[i]} speaks neither TLSv1.2 nor TLSv1.3" ;;
    esac
    [[ " ${protocols[i]} " != *" TLSv1.2 "* ]] || [ -n "${tls12[i]}" ] ||
      refuse "$suites_file: ${names[i]} has no TLS 1.2 suite this OpenSSL can offer"
    [[ " ${protocols[i]} " != *" TLSv1.3 "* ]] || [ -n "${tls13[i]}" ] ||
      refuse "$suites_file: ${names[i]} has no TLS 1.3 suite this OpenSSL can offer"
  done
}

# handshake S_CLIENT_OPTIONS...: one bounded handshake with the host. Sets `agreed` (protocol
# and suite), `detail` (key exchange and signature) on success, `why` on failure.
handshake() {
  local out status=0
  agreed="" detail="" why=""
  out=$(timeout "$limit" openssl s_client -connect "$target" "${sni[@]}" -brief "$@" \
    </dev/null 2>&1) || status=$?
  if [ "$status" = 0 ] && grep -q '^CONNECTION ESTABLISHED' <<<"$out"; then
    agreed="$(sed -n 's/^Protocol version: //p' <<<"$out") $(sed -n 's/^Ciphersuite: //p' <<<"$out")"
    local kx sig
    kx=$(sed -n 's/^Server Temp Key: //p' <<<"$out")
    sig=$(sed -n 's/^Signature type: //p' <<<"$out")
    detail="key exchange ${kx:-RSA}${sig:+, signature $sig}"
    return 0
  fi
  if [ "$status" = 124 ]; then
    why="no handshake within $limit s"
    return 1
  fi
  # OpenSSL's first error line, pid:error:code:library:function:reason:file:line:data.
  why=$(awk -F: '/:error:/ {
      data = ""; for (i = 9; i <= NF; i++) data = data (i > 9 ? ":" : "") $i
      if ($6 == "system lib" && data != "") print data
      else if (data != "" && data != "calling connect()") print $6 " (" data ")"
      else print $6
      exit }' <<<"$out")
  [ -n "$why" ] || why=$(grep -v '^[[:space:]]*$' <<<"$out" | tail -n 1)
  return 1
}

# check_version I: the handshake of version I, as that version offers it; prints its line.
check_version() {
  local i=$1 options=(-groups "${groups[$1]}" -sigalgs "${sigalgs[$1]}")
  local has12="" has13=""
  [[ " ${protocols[i]} " != *" TLSv1.2 "* ]] || has12=1
  [[ " ${protocols[i]} " != *" TLSv1.3 "* ]] || has13=1
  if [ -n "$has12" ] && [ -n "$has13" ]; then
    # One handshake offering both, as Windows does; OpenSSL takes the versions from the lowest
    # enabled one up to the first disabled one, so every older one is disabled.
    options+=(-no_ssl3 -no_tls1 -no_tls1_1 -cipher "${tls12[i]}" -ciphersuites "${tls13[i]}")
  elif [ -n "$has13" ]; then
    options+=(-tls1_3 -ciphersuites "${tls13[i]}")
  else
    options+=(-tls1_2 -cipher "${tls12[i]}")
  fi
  if handshake "${options[@]}"; then
    printf 'reached      %s: %s (%s)\n' "${names[i]}" "$agreed" "$detail"
    return 0
  fi
  local list="${tls13[i]}${tls13[i]:+:}${tls12[i]}"
  printf 'NOT reached  %s: %s; offered %s with its %s suites\n' "${names[i]}" "$why" \
    "${protocols[i]// / or }" "$(tr ':' '\n' <<<"$list" | wc -l)"
  if [ -n "${missing[i]}" ]; then
    printf '             (and would offer these, which this OpenSSL lacks:%s)\n' "${missing[i]}"
  fi
  return 1
}

# accepted_suites S_CLIENT_OPTIONS... -- CANDIDATES: the candidates (':'-separated) the host
# accepts, found by offering them all and taking away the one it chose until it chooses none
# (at most one handshake per candidate, plus one). The last option takes the list.
accepted_suites() {
  local options=() candidates found=() chosen
  while [ "$1" != -- ]; do
    options+=("$1")
    shift
  done
  candidates=$2
  while [ -n "$candidates" ] && handshake "${options[@]}" "$candidates"; do
    chosen=${agreed#* }
    found+=("$chosen")
    candidates=$(tr ':' '\n' <<<"$candidates" | grep -vxF -- "$chosen" | paste -sd: -) || true
    [[ ":$candidates:" != *":$chosen:"* ]] || break
  done
  echo "${found[*]:-none}"
}

# certificate_key: the key of the host's certificate, as "RSA 2048 bits" or "EC P-256".
certificate_key() {
  local text
  text=$(timeout "$limit" openssl s_client -connect "$target" "${sni[@]}" </dev/null 2>/dev/null |
    openssl x509 -noout -text 2>/dev/null) || true
  [ -n "$text" ] || { echo "not seen"; return; }
  local algorithm bits curve
  algorithm=$(sed -n 's/^ *Public Key Algorithm: //p' <<<"$text" | head -n 1)
  bits=$(sed -n 's/^ *Public-Key: (\([0-9]*\) bit)/\1/p' <<<"$text" | head -n 1)
  curve=$(sed -n 's/^ *NIST CURVE: //p' <<<"$text" | head -n 1)
  case $algorithm in
  rsaEncryption) echo "RSA ${bits} bits" ;;
  id-ecPublicKey) echo "EC ${curve:-$bits bits}" ;;
  *) echo "$algorithm" ;;
  esac
}

# host_accepts: what the host takes from any client this OpenSSL can be: its TLS 1.3 and TLS
# 1.2 suites (the certificate-free, pre-shared-key and SRP ones left out) and its key.
host_accepts() {
  local suite all13="" all12
  for suite in "${!tls13_suite[@]}"; do
    all13+="${all13:+:}${openssl_name[$suite]}"
  done
  all12=$(openssl ciphers -s -tls1_2 'ALL:!aNULL:!eNULL:!PSK:!SRP:@SECLEVEL=0' | tr ':' '\n' |
    grep -v '^TLS_' | paste -sd: -)
  local groups_all=X25519:P-256:P-384:P-521
  printf '  TLSv1.3: %s\n' "$(accepted_suites -tls1_3 -groups "$groups_all" -ciphersuites -- "$all13")"
  printf '  TLSv1.2: %s\n' "$(accepted_suites -tls1_2 -groups "$groups_all" -cipher -- "$all12")"
  printf '  certificate key: %s\n' "$(certificate_key)"
}

# "A", "A and B", "A, B and C".
join_names() {
  local out="" n=$#
  for ((k = 1; k <= n; k++)); do
    if ((k == 1)); then
      out=${!k}
    elif ((k == n)); then
      out+=" and ${!k}"
    else
      out+=", ${!k}"
    fi
  done
  echo "$out"
}

[ $# -ge 1 ] && [ $# -le 2 ] || usage
[[ $limit =~ ^[1-9][0-9]{0,2}$ ]] || refuse "TLS_CHECK_TIMEOUT is '$limit': give whole seconds, 1 to 999"
command -v openssl >/dev/null || refuse "openssl is not installed"
parse_target "$1" "${2:-443}"
# OpenSSL's own defaults, not this machine's configuration (which may take suites, curves or
# signature algorithms away, or add some): the check offers what Windows offers, nothing else.
empty_conf=$(mktemp -t tovek-tls-check-XXXXXX)
trap 'rm -f "$empty_conf"' EXIT
export OPENSSL_CONF=$empty_conf
load_openssl_names
read_suites_file

echo "TLS handshakes with $target as each supported Windows makes them ($(basename "$suites_file")):"
unreached=()
for i in "${!names[@]}"; do
  check_version "$i" || unreached+=("$i")
done
if [ ${#unreached[@]} -eq 0 ]; then
  echo "$target is reached by every supported Windows"
  exit 0
fi
failed_names=()
for i in "${unreached[@]}"; do
  failed_names+=("${names[i]}")
done
echo "$target cannot be reached by $(join_names "${failed_names[@]}"); what it accepts:"
host_accepts
for i in "${unreached[@]}"; do
  echo "  ${names[i]}'s suites: Microsoft, \"${documents[i]%% | *}\", ${documents[i]#* | }"
done
exit 1
