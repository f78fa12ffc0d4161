#!/usr/bin/env bash
# Builds the launchers, generates demo installations in build/demo and runs
# makeipx-launcher in them: on the child road and on the in-process road
# with the Java probe tool; with the start-up cache on by default, running a
# generated tool that loads 3,000 classes until its archive is made, then
# timing three runs that map it against three without the cache, showing the
# cache's status and how to turn it off; and
# the Windows .exe under Wine showing the exact Windows command.
# It says what it does, a line per step; the first run builds for a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== Checking the packages the build needs (missing ones are installed with apt-get)"
scripts/install-deps.sh

jdk="${JAVA_HOME:-$(head -n 1 cmake/default-jdk.txt)}"
demo="$PWD/build/demo"
tool=com.dunmel.kavumodel.kbtools.kbmakeipx.KbMakeIpx

echo "== Building (the first run takes a few minutes; later runs rebuild only what changed)"
echo "   configuring the linux preset (build/linux)"
cmake --preset linux >/dev/null
# All nine launchers on both, so that "cmake --install" works after the demo.
echo "   building the nine Linux launchers, the Java probe tool and a tool of 3,000 classes"
cmake --build --preset linux --target launchers probes many-classes >/dev/null
echo "   configuring the windows preset (build/windows, MinGW-w64 cross build)"
cmake --preset windows >/dev/null
echo "   building the nine Windows launchers and a java.exe that records what it gets"
cmake --build --preset windows --target launchers recorder >/dev/null

echo "== Generating the demo installations in $demo"
# The runtime's copy and the Wine prefix are made once and kept.
rm -rf "$demo/linux" "$demo/many" "$demo/windows" "$demo/cache" "$demo/home"
mkdir -p "$demo"
# Runs that record classes and dump archives let a JVM write files: they get
# a copy of the JDK, never the machine's own.
runtime="$demo/runtime"
if ! cmp -s "$jdk/release" "$runtime/release"; then
  echo "   copying the runtime $jdk to $runtime"
  rm -rf "$runtime" "$runtime.partial"
  mkdir "$runtime.partial"
  cp -a "$jdk/bin" "$jdk/conf" "$jdk/lib" "$jdk/release" "$runtime.partial/"
  mv "$runtime.partial" "$runtime"
fi

# lay_out ROOT JAR: a Linux installation of makeipx-launcher running JAR on the runtime's copy.
lay_out() {
  mkdir -p "$1/vurn/bin" "$1/vurn/lib" "$1/orvanta/bin64"
  # Copied, not linked: Linux reports a link's target as the running program.
  cp build/linux/tools/makeipx-launcher "$1/vurn/bin/"
  cp "$2" "$1/vurn/lib/"
  ln -s "$runtime" "$1/orvanta/bin64/jre64"
}
lay_out "$demo/linux" build/linux/tests/probes/probes.jar
lay_out "$demo/many" build/linux/bench/many-classes.jar
mkdir -p "$demo/windows/vurn/bin" "$demo/windows/vurn/lib" "$demo/windows/orvanta/bin64/jre64/bin"
cp build/windows/tools/makeipx-launcher.exe "$demo/windows/vurn/bin/"
cp build/windows/tests/doubles/java.exe "$demo/windows/orvanta/bin64/jre64/bin/"
touch "$demo/windows/vurn/lib/tools.jar" "$demo/windows/vurn/lib/Base.jar"

cd "$demo"
# Every launcher here runs in a home of the demo's, so that yours stays as it
# is (the start-up cache is on by default on Linux), with nothing of the cache set.
export HOME="$demo/home"
unset XDG_CACHE_HOME NATIVE_WRAP_CLASS_CACHE NATIVE_WRAP_CLASS_CACHE_DIR
mkdir -m 700 "$HOME"

# Runs a launcher, the cache kept out so that the command is the plain one,
# and shows its output without the lines the probe writes for the tests
# (each text again as UTF-16 code units); then its exit status.
run() {
  local status=0
  NATIVE_WRAP_CLASS_CACHE=off "$@" > "$demo/output.txt" || status=$?
  grep -v '\.utf16=' "$demo/output.txt"
  echo "(exit status $status)"
}

echo
echo "== linux/vurn/bin/makeipx-launcher --wrapper-version"
run linux/vurn/bin/makeipx-launcher --wrapper-version

echo
echo "== linux/vurn/bin/makeipx-launcher \"hello world\" 'C:\\My Dir\\' --probe-exit=3"
run linux/vurn/bin/makeipx-launcher "hello world" 'C:\My Dir\' --probe-exit=3

echo
echo "== the same tool with --wrapper-load-jvm-in-process"
run linux/vurn/bin/makeipx-launcher --wrapper-load-jvm-in-process "hello world"

echo
echo "== The start-up cache: many/vurn/bin/makeipx-launcher runs a generated tool that loads 3,000 classes"
echo "   nothing of the cache set, HOME=$HOME: on Linux the cache is on by default"
echo "   in \$HOME/.cache/orvanta-launcher/classes on a local disk"
cache="$HOME/.cache/orvanta-launcher/classes"
# tool ARGS...: one run of the tool; its output in output.txt.
tool() { many/vurn/bin/makeipx-launcher "$@" > output.txt; }
# The first run only notes the configuration; the second records the classes
# the tool loads; the third hands them to the builder, which makes the archive
# in the background once that run is over.
for run in 1 2 3; do
  tool --wrapper-verbose
  echo "   run $run: $(grep '^Class cache' output.txt)"
done
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
echo "   waiting for the archive (at most 60 s)"
waiting_since=$(now_ms)
until ls "$cache"/*.jsa >/dev/null 2>&1; do
  if [ $(( $(now_ms) - waiting_since )) -gt 60000 ]; then
    echo "   no archive after 60 s; the builder's log:"
    cat "$cache"/*.build.log 2>/dev/null || echo "   (none)"
    exit 1
  fi
  sleep 0.1
done
waited=$(( $(now_ms) - waiting_since ))
echo "   archive ready after $((waited / 1000)).$((waited % 1000 / 100)) s: $(du -h "$cache"/*.jsa | cut -f1)"

# timed_ms COMMAND...: the wall time of one run, in milliseconds.
timed_ms() {
  local start
  start=$(now_ms)
  "$@" > /dev/null
  echo $(( $(now_ms) - start ))
}
plain=()
mapped=()
for run in 4 5 6; do
  plain+=("$(timed_ms env NATIVE_WRAP_CLASS_CACHE=off many/vurn/bin/makeipx-launcher)")
  mapped+=("$(timed_ms tool --wrapper-verbose)")
  if ! grep -q '^Class cache on: using' output.txt; then
    echo "   run $run did not map the archive: $(grep '^Class cache' output.txt)"
    exit 1
  fi
  if [ "$run" = 4 ]; then echo "   run 4: $(grep "^Class cache" output.txt)"; fi
done
grep -v '^Class cache' output.txt | tail -n 1 | sed 's/^/   the tool says: /'
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
echo "   start-up without the cache: ${plain[*]} ms (median $(median "${plain[@]}") ms)"
echo "   start-up with the archive:  ${mapped[*]} ms (median $(median "${mapped[@]}") ms)"
echo "   with / without: $(awk -v a="$(median "${mapped[@]}")" -v b="$(median "${plain[@]}")" \
                               'BEGIN { printf "%.2f", a / b }')"
echo "   what --wrapper-cache-status says now:"
tool --wrapper-cache-status
sed 's/^/     /' output.txt
echo "   turned off with NATIVE_WRAP_CLASS_CACHE=off (the files stay until --wrapper-cache-clear=all):"
off=(env NATIVE_WRAP_CLASS_CACHE=off many/vurn/bin/makeipx-launcher)
"${off[@]}" --wrapper-cache-status | sed 's/^/     /'
"${off[@]}" --wrapper-verbose > output.txt
if grep -q -e 'SharedArchiveFile' -e 'DumpLoadedClassList' -e '^Class cache' output.txt; then
  echo "   the run with the cache off still got something of it:"
  grep -e 'SharedArchiveFile' -e 'DumpLoadedClassList' -e '^Class cache' output.txt
  exit 1
fi
echo "     the java command gets none of the cache's options"

echo
echo "== Windows: makeipx-launcher.exe --wrapper-verbose under Wine, with a recording java.exe"
export WINEPREFIX="$demo/wineprefix" WINEDEBUG=-all LC_ALL=C.UTF-8
unset DISPLAY
# Server and first-run services get their output on /dev/null, never on our pipes.
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1 || true
if [ -f "$WINEPREFIX/system.reg" ]; then
  boot=()
else
  boot=(-i)
  echo "   making a Wine prefix in $WINEPREFIX (once, 10 to 20 s)"
fi
wine wineboot "${boot[@]}" </dev/null >/dev/null 2>&1 || true
wine windows/vurn/bin/makeipx-launcher.exe --wrapper-verbose "hello world" 'C:\My Dir\' | tr -d '\r'
wineserver -k 2>/dev/null || true
