#!/usr/bin/env bash
# Installs the build into a temporary prefix, makes a random test model with the installed tool
# (with the fixture tokenizer beside it), and builds a project outside the repository against the
# installed package that transcribes with that model.
# Usage: check_install.sh <build folder> <consumer project folder> <tokenizer folder>
set -euo pipefail
build=$1
consumer=$2
tokenizer=$3
work=$(mktemp -d /tmp/quibrant-install.XXXXXX)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cp -r "$consumer" "$work/consumer"
cmake -S "$work/consumer" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build"
"$work/prefix/bin/make-test-model" --width 16 --encoder-layers 1 --decoder-layers 1 "$work/model"
cp "$tokenizer/tokenizer.json" "$tokenizer/tokenizer_config.json" "$work/model/"
# Nothing may leave this machine: a hub request would fail at once.
output=$(HF_ENDPOINT=http://127.0.0.1:9 CI_DISABLE_NETWORK_MONITOR=1 "$work/build/run-model" "$work/model")
echo "$output"
grep -Eq '^transcribed: [1-9][0-9]* results' <<<"$output"
