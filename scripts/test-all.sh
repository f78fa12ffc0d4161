#!/usr/bin/env bash
# Builds the linux, linux-asan, windows and fuzz presets and runs every test
# of all four (unit, Wine end to end, Linux end to end, a bounded run of each
# fuzz target), then checks that the launchers build bit for bit the same in
# other folders (scripts/reproducible.sh). Exits non-zero when a build, any
# test or that check fails. The last line sums up: what failed, and each
# group of skipped tests with its reason.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh || exit 1

presets=(linux linux-asan windows fuzz)
jobs=$(nproc)

for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs" || exit 1
done

# Each test script appends one line per reason it skipped tests for.
export LAUNCHER_SKIP_LOG="$PWD/build/skipped-tests.txt"
: > "$LAUNCHER_SKIP_LOG"

# No test may write in the home of whoever runs them: the launchers' folders
# in the user's cache folders stay as they were (CI runs as root, HOME=/root).
own_folders=("$HOME/.cache/orvanta-launcher")
[[ "${XDG_CACHE_HOME:-}" == /* ]] && own_folders+=("$XDG_CACHE_HOME/orvanta-launcher")
own_files() { find "${own_folders[@]}" 2>/dev/null | sort; }
own_before=$(own_files)

failed=()
for preset in "${presets[@]}"; do
  echo "== ctest --preset $preset"
  ctest --preset "$preset" -j "$jobs" || failed+=("ctest --preset $preset")
done

echo "== nothing new in ${own_folders[*]}"
if [ "$(own_files)" != "$own_before" ]; then
  diff <(echo "$own_before") <(own_files)
  failed+=("files appeared in ${own_folders[*]}")
fi

# The Wine server of the private prefix outlives the tests otherwise.
WINEPREFIX="$PWD/build/windows/wineprefix" wineserver -k 2>/dev/null || true

echo "== scripts/reproducible.sh"
scripts/reproducible.sh || failed+=("scripts/reproducible.sh")

echo "== Summary"
# joined SEPARATOR ITEMS...: the items with the separator between them.
joined() { local separator=$1 text; shift; text=$(printf "%s$separator" "$@"); echo "${text%"$separator"}"; }
mapfile -t skipped < "$LAUNCHER_SKIP_LOG"
[ ${#skipped[@]} -eq 0 ] || printf '%s\n' "${skipped[@]}"
if [ ${#failed[@]} -eq 0 ]; then result="all tests passed"; else result="FAILED: $(joined ", " "${failed[@]}")"; fi
if [ ${#skipped[@]} -eq 0 ]; then skips="no test skipped"; else skips="skipped: $(joined "; " "${skipped[@]}")"; fi
echo "$result; $skips"
[ ${#failed[@]} -eq 0 ]
