#!/usr/bin/env bash
# Builds what `cmake --install` puts in place (the application, the tools, the engine's libraries;
# not the tests) as a Release build in build/release, and installs it stripped under the prefix.
# build/release/install_manifest.txt then lists every file installed, for uninstalling.
# Usage: scripts/install.sh [prefix, default ~/.local]
set -euo pipefail
prefix=$(realpath -m -- "${1:-$HOME/.local}")
cd "$(dirname "$0")/.."

echo "Checking the packages the build needs..."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUIBRANT_BUILD_TESTS=OFF \
  >/dev/null
echo "Building the application, the tools and the libraries (Release, in build/release)..."
cmake --build build/release
echo "Installing under $prefix..."
cmake --install build/release --prefix "$prefix" --strip >/dev/null
manifest="$PWD/build/release/install_manifest.txt"
echo "Installed under $prefix. $manifest lists every file installed; to remove them"
echo "and the folders they leave empty:"
echo "  xargs -d '\\n' rm -f -- < '$manifest'"
echo "  rm -r '$prefix/include/Quibrant' '$prefix/lib/cmake/Quibrant' '$prefix/share/doc/Quibrant'"
