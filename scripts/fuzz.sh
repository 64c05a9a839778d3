#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (not part of CI).
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target...]
# Corpora grow in build/fuzz/corpus/<target>; a crash leaves its input in build/fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  targets=(ConfigFuzzer TokenizerFuzzer SafeTensorsFuzzer ModelFolderFuzzer AudioFileFuzzer)
fi

cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j 4 --target "${targets[@]}"

status=0
for target in "${targets[@]}"; do
  corpus="build/fuzz/corpus/$target"
  artifacts="build/fuzz/artifacts/$target/"
  mkdir -p "$corpus" "$artifacts"
  # Seed inputs kept with the sources start each corpus.
  if [[ -d "Tests/Fuzz/seeds/$target" ]]; then cp -n "Tests/Fuzz/seeds/$target"/* "$corpus"/; fi
  echo "== $target for ${seconds}s"
  # -timeout bounds one input, -max_total_time the run, -rss_limit_mb the memory.
  if ! timeout --kill-after=30 $((seconds + 60)) "build/fuzz/Tests/Fuzz/$target" "$corpus" \
    -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -artifact_prefix="$artifacts" \
    -print_final_stats=1; then
    echo "$target found a fault; inputs are in $artifacts" >&2
    status=1
  fi
done
exit $status
