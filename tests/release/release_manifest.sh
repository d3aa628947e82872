# shellcheck shell=bash
# Sourced by the release tests for the manifest scripts/publish.sh writes, to compare with it or
# to build an installer before the publish:
#   release_manifest DIR NAME...   prints, for each name, "# size <bytes>  <name>" and then
#                                  the file's sha256sum line
release_manifest() {
  local dir=$1 n
  shift
  for n in "$@"; do
    printf '# size %s  %s\n' "$(stat -c %s "$dir/$n")" "$n"
    (cd "$dir" && sha256sum "$n")
  done
}
