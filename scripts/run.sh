#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the application.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
echo "Everything is built. The application comes later; see README.md."
