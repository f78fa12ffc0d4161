#!/usr/bin/env bash
# Builds the linux, linux-asan, windows and fuzz presets and runs every test
# of all four (unit, Wine end to end, Linux end to end, a bounded run of each
# fuzz target), then checks that the launchers build bit for bit the same in
# other folders (scripts/reproducible.sh). Exits non-zero when a build, any
# test or that check fails.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh || exit 1

presets=(linux linux-asan windows fuzz)
jobs=$(nproc)

for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs" || exit 1
done

status=0
for preset in "${presets[@]}"; do
  echo "== ctest --preset $preset"
  ctest --preset "$preset" -j "$jobs" || status=1
done

# The Wine server of the private prefix outlives the tests otherwise.
WINEPREFIX="$PWD/build/windows/wineprefix" wineserver -k 2>/dev/null || true

echo "== scripts/reproducible.sh"
scripts/reproducible.sh || status=1
exit $status
