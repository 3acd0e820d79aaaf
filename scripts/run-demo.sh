#!/usr/bin/env bash
# What `make run` shows: the program's main job on throwaway settings.
set -euo pipefail
build=${1:-build}
cli="$build/src/cli/ketra-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KETRA_REGISTRY="$work/registry.ini"

echo "== A new installation's settings (store: $KETRA_REGISTRY)"
"$cli" settings
echo
echo "== Configured by script, as an administrator would"
"$cli" settings set Jmeno "MUDr. Jana Nováková"
"$cli" settings set Adr "$work/export"
"$cli" settings set CodePage 5
"$cli" settings
echo
echo "== A line written in PC Latin 2, converted to Windows-1250 and shown as UTF-8"
printf 'P\x9fern\x98 \xa0\xa1\x9f\xa7\n' | "$cli" codepage 5 | iconv -f CP1250 -t UTF-8
