#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target, one after the other, for
# SECONDS each (default 60) over its checked-in corpus, which stays unchanged.
# Crash inputs land in build/fuzz/tests/fuzz/artifacts/TARGET/.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]   (targets: commandString
# environment javaCommand inProcess; all when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(commandString environment javaCommand inProcess)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j 2

status=0
for target in "${targets[@]}"; do
  echo "== $target, $seconds s"
  tests/fuzz/run.sh "build/fuzz/tests/fuzz/fuzz-$target" "tests/fuzz/corpus/$target" \
    "build/fuzz/tests/fuzz/artifacts/$target" -max_total_time="$seconds" || status=1
done
exit $status
