# shellcheck shell=bash
# Sourced by the release tests for the manifest scripts/publish.sh writes, to compare with it or
# to build an installer before the publish:
#   release_manifest DIR NAME...   prints, for each name, "# size <bytes>  <name>", then
#                                  "# block <index> <sha256>  <name>" for each 1 MiB block,
#                                  then the file's sha256sum line
release_manifest() {
  local dir=$1 n
  shift
  for n in "$@"; do
    printf '# size %s  %s\n' "$(stat -c %s "$dir/$n")" "$n"
    local i=0 digest
    while read -r digest; do
      printf '# block %d %s  %s\n' "$i" "$digest" "$n"
      i=$((i + 1))
    done < <(split -b 1048576 --filter='sha256sum | cut -c1-64' "$dir/$n")
    (cd "$dir" && sha256sum "$n")
  done
}
