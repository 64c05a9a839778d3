#!/usr/bin/env bash
# Installs the build into a temporary prefix, makes a random test model with the installed tool,
# and builds and runs a project outside the repository against the installed package.
# Usage: check_install.sh <build folder> <consumer project folder>
set -euo pipefail
build=$1
consumer=$2
work=$(mktemp -d /tmp/quibrant-install.XXXXXX)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cp -r "$consumer" "$work/consumer"
cmake -S "$work/consumer" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build"
"$work/prefix/bin/make-test-model" --width 16 --vocab 64 --encoder-layers 1 --decoder-layers 1 \
  "$work/model"
output=$("$work/build/run-model" "$work/model")
echo "$output"
[[ $output =~ ^tokens:( [0-9]+){5}$ ]]
