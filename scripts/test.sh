#!/usr/bin/env bash
# Installs what is needed, builds and runs the whole test suite.
# Usage: scripts/test.sh [preset]   (default, asan or tsan)
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL, when set, bound the build's and the tests'
# jobs; by default both use every core.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}

echo "Checking the packages the build needs..."
scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
log="build/$preset/build.log"
echo "Building everything with the $preset preset (the whole log goes to $log)..."
set +e
cmake --build --preset "$preset" 2>&1 | tee "$log"
built=${PIPESTATUS[0]}
set -e
if [[ $built -ne 0 ]]; then
  echo "build failed; the whole log is $log" >&2
  exit 1
fi

jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS="suppressions=$PWD/Tests/tsan.supp ${TSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$PWD/Tests/lsan.supp ${LSAN_OPTIONS:-}"

# Capture tests record from a private sound server: a sine source and a null sink, in a runtime
# folder of its own so that no desktop session is touched. Without it they skip.
pulse_pid=
pulse_dir=
stop_sound_server() {
  if [[ -n $pulse_pid ]]; then kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null || true; fi
  if [[ -n $pulse_dir ]]; then rm -rf "$pulse_dir"; fi
}
start_sound_server() {
  if ! command -v pulseaudio >/dev/null; then
    echo "pulseaudio is not installed: the capture tests will skip" >&2
    return
  fi
  pulse_dir=$(mktemp -d /tmp/quibrant-pulse.XXXXXX)
  export PULSE_RUNTIME_PATH="$pulse_dir" PULSE_STATE_PATH="$pulse_dir/state" PULSE_SERVER="unix:$pulse_dir/native"
  pulseaudio -n --daemonize=no --system=no --use-pid-file=no --exit-idle-time=-1 --disallow-exit \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$pulse_dir/native" \
    -L module-null-sink -L "module-sine-source frequency=440" >"$pulse_dir/daemon.log" 2>&1 &
  pulse_pid=$!
  for _ in $(seq 50); do
    if pactl info >/dev/null 2>&1; then return; fi
    sleep 0.1
  done
  echo "the sound server did not start (see $pulse_dir/daemon.log): the capture tests will skip" >&2
}
trap stop_sound_server EXIT
start_sound_server
echo "Running the tests, $jobs at a time..."
ctest --test-dir "build/$preset" --output-on-failure -j "$jobs" --timeout 300
