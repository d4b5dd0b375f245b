# carve in awk: split a labelled dataset into stream set, bootstrap set, passive set and ten
# bootstrap resamples, with rand().
# mawk -v s=0.1 -v stem=data -f carve.awk data.arff   (needs the directory bootstrap)
BEGIN {
  srand(); T = 10; p = 0.66
  stream = stem ".stream"; boot = stem ".bootstrap"; pass = stem ".passive"
  for (i = 0; i < T; i++) res[i] = "bootstrap/" stem "-" i ".boot"
}
/^[ \t\r]*$/ || /^%/ { next }
!data {
  print > stream; print > boot; print > pass
  for (i = 0; i < T; i++) print > res[i]
  if (toupper($0) == "@DATA") data = 1
  next
}
/^@/ { total++; next }
{
  total++
  if (rand() > s) { print > stream; next }
  k++
  print $0 ", 1" > boot
  print > pass
  for (i = 0; i < T; i++) if (rand() <= p) print > res[i]
}
END { printf "Examples in the bootstrap set %d, total %d, classifiers %d\n", k, total, T }
