#!/usr/bin/env bash
# Runs one fuzz target over its checked-in corpus without writing to it: new
# inputs go to a temporary directory that is removed afterwards, crash inputs
# to the artifact directory. The options after the third argument bound the
# run (-runs=N or -max_total_time=SECONDS).
# Usage: run.sh TARGET CORPUS_DIR ARTIFACT_DIR LIBFUZZER_OPTION...
set -euo pipefail
target=$1 corpus=$2 artifacts=$3
shift 3
new=$(mktemp -d)
trap 'rm -rf "$new"' EXIT
mkdir -p "$artifacts"
# The target's dictionary, tests/fuzz/NAME.dict beside corpus/NAME.
dict="$(dirname "$(dirname "$corpus")")/$(basename "$corpus").dict"
[ ! -f "$dict" ] || set -- -dict="$dict" "$@"
# A smaller quarantine and shorter allocation stacks than ASan's defaults keep
# a long run below libFuzzer's memory limit.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=64:malloc_context_size=10"
"$target" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" "$new" "$corpus"
