#!/bin/sh
# polyvote with paste and awk: polyvote.sh DIR R Q
dir=$1 runs=$2 q=$3
files=$(i=0; while [ "$i" -lt "$runs" ]; do printf '%s ' "$dir/binary-$i.predict"; i=$((i + 1)); done)
# shellcheck disable=SC2086
paste -d ' ' $files | mawk -v R="$runs" -v Q="$q" '
BEGIN { srand() }
{
  split("", votes)
  for (i = 0; i < R; i++) votes[$(4 * i + 2) + 0]++
  best = -1; top = 0
  for (label in votes) {
    if (votes[label] > top || (votes[label] == top && rand() > 0.5)) { best = label; top = votes[label] }
  }
  if (best != $(4 * R)) e++
  n++
}
END { printf "%d %d %d %2.3f\n", Q, n, e, e * 100 / n }'
