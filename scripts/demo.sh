#!/usr/bin/env bash
# Builds the launchers, generates a demo installation in build/demo and runs
# makeipx-launcher in it: on the child road, on the in-process road, with the
# start-up cache until its archive serves the tool (then the start-up times
# without and with it), and the Windows .exe under Wine showing the exact
# Windows command.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jdk="${JAVA_HOME:-$(head -n 1 cmake/default-jdk.txt)}"
demo="$PWD/build/demo"

echo "== Building (linux and windows presets)"
cmake --preset linux >/dev/null
cmake --build --preset linux --target makeipx-launcher probes >/dev/null
cmake --preset windows >/dev/null
# All nine, so that "cmake --install build/windows" works after the demo.
cmake --build --preset windows --target launchers recorder >/dev/null

echo "== Generating the demo installation in $demo"
rm -rf "$demo"
mkdir -p "$demo/linux/vurn/bin" "$demo/linux/vurn/lib" "$demo/linux/orvanta/bin64" \
         "$demo/windows/vurn/bin" "$demo/windows/vurn/lib" "$demo/windows/orvanta/bin64/jre64/bin"
# Copied, not linked: Linux reports a link's target as the running program.
cp build/linux/tools/makeipx-launcher "$demo/linux/vurn/bin/"
cp build/linux/tests/probes/probes.jar "$demo/linux/vurn/lib/"
ln -s "$jdk" "$demo/linux/orvanta/bin64/jre64"
cp build/windows/tools/makeipx-launcher.exe "$demo/windows/vurn/bin/"
cp build/windows/tests/doubles/java.exe "$demo/windows/orvanta/bin64/jre64/bin/"
touch "$demo/windows/vurn/lib/tools.jar" "$demo/windows/vurn/lib/Base.jar"

cd "$demo"
# Runs a launcher and shows its output without the lines the probe writes for
# the tests (each text again as UTF-16 code units); then its exit status.
run() {
  local status=0
  "$@" > "$demo/output.txt" || status=$?
  grep -v '\.utf16=' "$demo/output.txt"
  echo "(exit status $status)"
}

echo
echo "== linux/vurn/bin/makeipx-launcher \"hello world\" 'C:\\My Dir\\' --probe-exit=3"
run linux/vurn/bin/makeipx-launcher "hello world" 'C:\My Dir\' --probe-exit=3

echo
echo "== the same tool with --wrapper-load-jvm-in-process"
run linux/vurn/bin/makeipx-launcher --wrapper-load-jvm-in-process "hello world"

echo
echo "== The start-up cache: the same tool, NATIVE_WRAP_CLASS_CACHE_DIR=$demo/cache (made for you alone)"
# One run records the classes the tool loads, the next starts the builder in
# the background, and once the builder has proved its archive every run maps it.
cache_run() {
  NATIVE_WRAP_CLASS_CACHE_DIR="$demo/cache" linux/vurn/bin/makeipx-launcher "$@" > "$demo/output.txt"
}
for run in 1 2 3 4 5 6; do
  cache_run --wrapper-verbose x
  grep '^Class cache' "$demo/output.txt"
  grep -q '^Class cache on: using' "$demo/output.txt" && break
  # The builder works in the background: wait for its archive before the next run.
  for _ in $(seq 100); do ls "$demo"/cache/*.jsa >/dev/null 2>&1 && break; sleep 0.1; done
done
# The median wall time of seven runs, in milliseconds.
median_ms() {
  local times=()
  for _ in 1 2 3 4 5 6 7; do
    local start=$(date +%s%N)
    "$@" > /dev/null
    times+=($(( ($(date +%s%N) - start) / 1000000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 4p
}
echo "start-up without the cache: $(NATIVE_WRAP_CLASS_CACHE_DIR= median_ms linux/vurn/bin/makeipx-launcher x) ms;" \
     "with it: $(median_ms cache_run x) ms (medians of 7 runs)"

echo
echo "== Windows: makeipx-launcher.exe --wrapper-verbose under Wine, with a recording java.exe"
export WINEPREFIX="$demo/wineprefix" WINEDEBUG=-all LC_ALL=C.UTF-8
unset DISPLAY
# Server and first-run services get their output on /dev/null, never on our pipes.
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1 || true
wine wineboot -i </dev/null >/dev/null 2>&1 || true
wine windows/vurn/bin/makeipx-launcher.exe --wrapper-verbose "hello world" 'C:\My Dir\' | tr -d '\r'
wineserver -k 2>/dev/null || true
