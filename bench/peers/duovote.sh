#!/bin/sh
# duovote with paste and awk: duovote.sh DIR R Q
dir=$1 runs=$2 q=$3
files=$(i=0; while [ "$i" -lt "$runs" ]; do printf '%s ' "$dir/binary-$i.predict"; i=$((i + 1)); done)
# shellcheck disable=SC2086
paste -d ' ' $files | mawk -v R="$runs" -v Q="$q" '
BEGIN { srand() }
{
  s = 0
  for (i = 0; i < R; i++) s += $(4 * i + 2)
  if (2 * s > R) label = 1; else if (2 * s == R) label = rand() > 0.5; else label = 0
  if (label != $(4 * R)) e++
  n++
}
END { printf "%d %d %d %2.3f\n", Q, n, e, e * 100 / n }'
