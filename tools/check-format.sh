#!/usr/bin/env bash
# Checks (or with --fix, applies) the project's clang-format style on all C++ files.
set -euo pipefail
cd "$(dirname "$0")/.."
# Checks (or fixes) the files given after the option, or every C++ file of the tree.
mode=${1:-}
[ "$mode" = "--fix" ] && shift
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' || true)
fi
[ ${#files[@]} -eq 0 ] && exit 0
if [ "$mode" = "--fix" ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run -Werror "${files[@]}"
fi
