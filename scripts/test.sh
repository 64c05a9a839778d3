#!/usr/bin/env bash
# Installs what is needed, builds and runs the whole test suite.
# Usage: scripts/test.sh [preset]   (default, asan or tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}

scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
log="build/$preset/build.log"
if ! cmake --build --preset "$preset" >"$log" 2>&1; then
  grep -v '^\[' "$log" | tail -n 60
  echo "build failed; the whole log is $log" >&2
  exit 1
fi

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "build/$preset" --output-on-failure -j "$jobs" --timeout 300
