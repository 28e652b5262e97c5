#!/usr/bin/env bash
# The shell completion against the program it completes: every value it offers
# is one tovin accepts, style names follow --styles, and options come from the
# command's own help.
#   tests/completion_test.sh TOVIN
set -euo pipefail
tovin=$(realpath "${1:?usage: completion_test.sh TOVIN}")
source_dir=$(realpath "$(dirname "$0")/..")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "completion_test: $*" >&2; exit 1; }
export XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache"

zsh -n "$source_dir/packaging/completion/_tovin" || fail "_tovin is not valid zsh"

source /usr/share/bash-completion/bash_completion
source "$source_dir/packaging/completion/tovin.bash"
# What bash offers for the last word of the line.
offers() {
    COMP_WORDS=("$tovin" "$@")
    COMP_CWORD=$#
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _tovin
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

[ "$(offers fr)" = frame ] || fail "fr does not complete to frame"
frame_options=$(offers frame --)
for option in --style --styles --filter --output --module; do
  grep -qx -- "$option" <<<"$frame_options" || fail "frame -- does not offer $option"
done

# Style names are the ones tovin styles lists, with the --styles folders given.
mkdir -p "$scratch/mine/MyOwn"
cp "$source_dir/styles/Film/Base.png" "$source_dir/styles/Film/Wrap.png" "$scratch/mine/MyOwn/"
[ "$(offers frame --style '')" = "$("$tovin" styles --names)" ] ||
  fail "--style offers other names than tovin styles --names"
grep -qx MyOwn <<<"$(offers frame --styles "$scratch/mine" --style '')" ||
  fail "--style does not offer the styles of a --styles folder"

# Every value offered for an option is accepted by tovin.
photo="$source_dir/samples/photos/chelsea.png"
for option in --filter --align-h --align-v --png-compression --format --fail-on --intent; do
  values=$(offers frame "$option" '')
  [ -n "$values" ] || fail "$option offers nothing"
  for value in $values; do
    "$tovin" frame --dry-run --quiet --style Film "$option" "$value" -o "$scratch/out" "$photo" \
      >/dev/null 2>"$scratch/err" || fail "tovin refuses $option $value: $(cat "$scratch/err")"
  done
done
# --shard offers auto, which tovin takes in an array job (here AWS Batch's).
[ "$(offers frame --shard '')" = auto ] || fail "--shard does not offer auto"
AWS_BATCH_JOB_ARRAY_INDEX=0 AWS_BATCH_JOB_ARRAY_SIZE=2 "$tovin" frame --dry-run --quiet --style Film \
  --shard auto -o "$scratch/out" "$photo" >/dev/null 2>"$scratch/err" ||
  fail "tovin refuses --shard auto in an array job: $(cat "$scratch/err")"
grep -qx -- --files-from <<<"$frame_options" || fail "frame -- does not offer --files-from"
echo "completion: bash offers what tovin accepts; _tovin is valid zsh"
