#!/usr/bin/env bash
# clang-tidy with the project's .clang-tidy over the core's sources, using the
# compile commands of a configured build tree (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if ! command -v clang-tidy >/dev/null 2>&1; then
  echo "clang-tidy is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
# Only what this build compiles: a Windows-only source has no compile command here.
mapfile -t sources < <(git ls-files 'src/core/*.cpp' | while read -r f; do
  grep -qF "\"$PWD/$f\"" "$build/compile_commands.json" && echo "$f"
done)
# -extra-arg: the compile commands are gcc's; clang needs no gcc-only warning flags.
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -n 4 \
  clang-tidy -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option
