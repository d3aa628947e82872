#!/usr/bin/env bash
# Screenshots of the installer's windows on the X display: the poses program sets each state up
# and this script takes the picture, cropped to the windows, into OUTPUT-FOLDER/<pose>.png.
set -euo pipefail
run=$1
poses=$2
out=$3
names="idle about question warning folder-picker busy start-question"

rm -rf "$out"
mkdir -p "$out"
"$run" "$poses" "Z:${out//\//\\}" &
driver=$!
trap 'kill $driver 2>/dev/null || true' EXIT

for name in $names; do
  for _ in $(seq 1 600); do
    [ -f "$out/$name.ready" ] && break
    kill -0 $driver 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -f "$out/$name.ready" ]; then
    echo "the $name pose did not come"
    exit 1
  fi
  read -r x y w h < "$out/$name.ready"
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$out/$name.png"
  touch "$out/$name.done"
  echo "$out/$name.png"
done
wait $driver
trap - EXIT
rm -f "$out"/*.ready "$out"/*.done
