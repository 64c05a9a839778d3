#!/usr/bin/env bash
# Fails when a C++ file is not formatted as .clang-format says, and prints the command that
# formats it.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files '*.h' '*.cpp')
mapfile -t unformatted < <(clang-format --dry-run --Werror "${files[@]}" 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [[ ${#unformatted[@]} -ne 0 ]]; then
  echo "Not formatted as .clang-format says: ${unformatted[*]}" >&2
  echo "Format them with: clang-format -i ${unformatted[*]}" >&2
  exit 1
fi
echo "All ${#files[@]} C++ files are formatted."
