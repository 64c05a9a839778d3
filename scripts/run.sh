#!/usr/bin/env bash
# Installs what is needed, builds what the application needs (not the tests and benchmarks) and
# runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "Checking the packages the build needs..."
scripts/install-deps.sh
cmake --preset default >/dev/null
echo "Building the application (not the tests and benchmarks)..."
cmake --build --preset default --target quibrant
echo "Starting Quibrant..."
exec build/default/App/Sources/quibrant "$@"
