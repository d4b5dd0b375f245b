# costing in awk: R rejection samples of a weighted dataset, with rand().
# mawk -v out=DIR -v R=10 -f costing.awk data.im
BEGIN { srand(); for (i = 0; i < R; i++) sample[i] = out "/binary-" i }
!data {
  for (i = 0; i < R; i++) print > sample[i]
  if (toupper($0) == "@DATA") data = 1
  next
}
{
  n = split($0, piece, /[ ,\t]+/)
  w = piece[n] == "" ? piece[n - 1] : piece[n]
  line = $0
  sub(/,[^,]*$/, "", line)
  for (i = 0; i < R; i++) if (w + 0 >= rand()) print line > sample[i]
}
