#!/usr/bin/env bash
# velmora.1 against velmora --help: every option, every usage line and every
# line of prose of the help must be in the man page (troff's escapes undone).
# usage: man_page.sh velmora velmora.1
set -euo pipefail
tool=$1 page=$2
text=$(sed -e 's/^\.B //' -e 's/\\-/-/g' -e 's/\\e/\\/g' -e 's/^\\&//' -e '/^\.[A-Za-z]/d' "$page" | tr -s ' \n' ' ')
missing=0
while IFS= read -r line; do
  words=$(sed -e 's/^usage: //' -e 's/^ *//' <<<"$line" | tr -s ' ')
  [ -z "$words" ] && continue
  if ! grep -qF -- "$words" <<<"$text"; then
    echo "man_page: not in $page: $words"
    missing=1
  fi
done < <("$tool" --help | sed -E 's/^(  -[^ ]*( [^ -][^ ]*)?(, -[^ ]*)?) +/\1\n/')
[ "$missing" = 0 ] && echo "man_page: every line of --help is in $page"
exit $missing
