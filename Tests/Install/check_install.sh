#!/usr/bin/env bash
# Installs the build into a temporary prefix, stripped as the README's install does, makes a
# random test model with the installed tool (with the fixture tokenizer beside it), builds a
# project outside the repository against the installed package that transcribes with that model,
# and uninstalls through the install manifest as the README says.
# Usage: check_install.sh <build folder> <consumer project folder> <tokenizer folder> [flags]
# where flags are the build's compiler flags, which the consumer takes too.
set -euo pipefail
build=$1
consumer=$2
tokenizer=$3
flags=${4:-}
work=$(mktemp -d /tmp/quibrant-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" --strip >/dev/null
# A stripped program has neither debug information nor a symbol table.
for program in "$prefix"/bin/*; do
  if readelf -S --wide "$program" | grep -Eq ' \.(debug_[a-z]+|symtab) '; then
    echo "$program was installed with debug information or symbols" >&2
    exit 1
  fi
done

cp -r "$consumer" "$work/consumer"
cmake -S "$work/consumer" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$work/build"
"$prefix/bin/make-test-model" --width 16 --encoder-layers 1 --decoder-layers 1 "$work/model"
cp "$tokenizer/tokenizer.json" "$tokenizer/tokenizer_config.json" "$work/model/"
# Nothing may leave this machine: a hub request would fail at once.
output=$(HF_ENDPOINT=http://127.0.0.1:9 CI_DISABLE_NETWORK_MONITOR=1 "$work/build/run-model" "$work/model")
echo "$output"
grep -Eq '^transcribed: [1-9][0-9]* results' <<<"$output"

# Removing what the manifest lists leaves no file behind, only folders.
xargs -d '\n' rm -f -- <"$build/install_manifest.txt"
left=$(find "$prefix" ! -type d)
if [[ -n $left ]]; then
  echo "left after removing what install_manifest.txt lists:" >&2
  echo "$left" >&2
  exit 1
fi
