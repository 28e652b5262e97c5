#!/bin/sh
# The whole of tovin's help as one text for help2man: the overview, then each
# command's help under a heading of its own. TOVIN names the program.
set -e
case "$1" in
  --version) exec "$TOVIN" --version ;;
  --help) ;;
  *) exit 2 ;;
esac
"$TOVIN" --help
for command in frame styles preview; do
  echo
  echo "tovin $command:"
  # The command's own usage line becomes the first line under its heading.
  # help2man fills the lines of a paragraph into one: a blank line after each
  # example keeps every example a command of its own, to be copied.
  "$TOVIN" "$command" --help | sed '1s/^Usage: /  /' |
    awk '/^Examples:/ { examples = 1 } { print } examples && /^  tovin / { print "" }'
done
