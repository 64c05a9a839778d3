#!/usr/bin/env bash
# Soak run of the hub cache: 200 snapshots (or as many as asked) of a 50 MB repository against the
# test hub misbehaving at random, with one or two client processes at once. Not part of CI.
# Usage: scripts/soak.sh [runs, default 200] [seed] [preset, default default]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200}
seed=${2:-$RANDOM}
preset=${3:-default}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j 4 --target HubSoak
exec "build/$preset/Tests/Soak/HubSoak" "$runs" "$seed"
