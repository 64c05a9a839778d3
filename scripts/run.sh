#!/usr/bin/env bash
# Installs what is needed, builds what the application needs (not the tests and benchmarks) and
# runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "Checking the packages the build needs..."
scripts/install-deps.sh
cmake --preset default >/dev/null
if cmake --build --preset default --target help | grep -q '^quibrant:'; then
  echo "Building the application (not the tests and benchmarks)..."
  cmake --build --preset default --target quibrant
  echo "Starting Quibrant..."
  exec "$(find build/default -name quibrant -type f -perm -u+x -print -quit)" "$@"
fi
echo "Building the libraries and tools (not the tests and benchmarks)..."
cmake --build --preset default --target whisper-convert make-test-model
echo "The tools are in build/default/tools. The application is not built yet; see README.md."
