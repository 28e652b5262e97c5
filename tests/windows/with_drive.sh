#!/usr/bin/env bash
# Runs a command with a Wine drive letter mapped to a fresh empty folder, through
# the prefix's dosdevices link, and removes both afterwards.
#   with_drive.sh LETTER COMMAND...   (WINEPREFIX names the prefix)
set -euo pipefail
letter=$(printf '%s' "$1" | tr '[:upper:]' '[:lower:]')
shift
prefix=${WINEPREFIX:?WINEPREFIX is not set}
link="$prefix/dosdevices/$letter:"
[ -e "$link" ] || [ -L "$link" ] && { echo "drive $letter: is already mapped in $prefix" >&2; exit 1; }
folder=$(mktemp -d "${TMPDIR:-/tmp}/tovin-drive-$letter.XXXXXX")
cleanup() { rm -f "$link"; rm -rf "$folder"; }
trap cleanup EXIT
ln -s "$folder" "$link"
TOVIN_TEST_DRIVE="$(printf '%s' "$letter" | tr '[:lower:]' '[:upper:]'):" "$@"
