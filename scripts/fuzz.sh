#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target, one after the other, for
# SECONDS each (default 60) over its checked-in corpus, which stays unchanged.
# Crash inputs land in build/fuzz/tests/fuzz/artifacts/TARGET/.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]   (all targets when none is
# named: one for each folder of tests/fuzz/corpus)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for corpus in tests/fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j 2

status=0
for target in "${targets[@]}"; do
  echo "== $target, $seconds s"
  tests/fuzz/run.sh "build/fuzz/tests/fuzz/fuzz-$target" "tests/fuzz/corpus/$target" \
    "build/fuzz/tests/fuzz/artifacts/$target" -max_total_time="$seconds" || status=1
done
exit $status
