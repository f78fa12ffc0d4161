#!/usr/bin/env bash
# Checks that the launchers build bit for bit the same wherever they are built.
# Builds the nine launchers of each preset (linux and windows unless presets
# are named as arguments) twice, each time into a fresh folder: once from this
# source tree, once from a copy of it in another folder, as a rebuild elsewhere
# would, and compares every byte. Exits non-zero and names each launcher that
# differs.
set -euo pipefail
shopt -s nullglob
root="$(cd "$(dirname "$0")/.." && pwd)"
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(linux windows)
jobs=$(nproc)

work="$(mktemp -d "${TMPDIR:-/tmp}/reproducible.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The copy holds the sources only, as a clone does, and builds in its own build/.
# It has no .git: both builds are told the commit, which the launchers report.
commit="$(git -C "$root" rev-parse HEAD 2>/dev/null || echo unknown)"
copy="$work/elsewhere/launchers"
mkdir -p "$copy"
tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$copy" -xf -

# build SOURCE BUILD PRESET: the preset's launchers; the output shows on failure.
build() {
  local log="$work/build.log"
  if ! (cd "$1" && cmake --preset "$3" -B "$2" -DLAUNCHER_COMMIT="$commit" &&
        cmake --build "$2" --target launchers -j "$jobs") \
       >"$log" 2>&1; then
    cat "$log" >&2
    echo "reproducible: building preset $3 in $2 failed" >&2
    exit 2
  fi
}

status=0
for preset in "${presets[@]}"; do
  here="$work/here/$preset"
  there="$copy/build/$preset"
  build "$root" "$here" "$preset"
  build "$copy" "$there" "$preset"
  # The launchers as built, and on Linux as installed: stripped, and their debug information.
  launchers=("$here"/tools/*-launcher "$here"/tools/*-launcher.exe "$here"/tools/*-launcher.stripped
             "$here"/tools/*-launcher.debug)
  if [ ${#launchers[@]} -eq 0 ]; then
    echo "reproducible: preset $preset built no launcher in $here/tools" >&2
    exit 2
  fi
  differ=0
  for launcher in "${launchers[@]}"; do
    name="${launcher##*/}"
    if ! cmp -- "$launcher" "$there/tools/$name" >&2; then
      echo "differs: $preset $name" >&2
      differ=$((differ + 1))
    fi
  done
  echo "$preset: $differ of ${#launchers[@]} files differ between the two builds"
  [ $differ -eq 0 ] || status=1
done
exit $status
