# duoquery and polyquery in awk (the same rule for both: disagreement when the T labels are not
# all equal); it neither flushes its appends nor starts the retrain script.
# mawk -v T=10 -v pred=p2 -v stem=q/data -v script=./duoretrain -f query.awk q/data.stream
BEGIN {
  srand()
  for (i = 0; i < T; i++) file[i] = pred "-" i ".boot.predict"
  im = stem ".im"; log_file = stem ".queries.dat"
  system("cp " stem ".bootstrap " im)
  experiment = stem; sub(/\/.*/, "", experiment)
  printf "" > log_file
}
/^[ \t\r]*$/ || /^%/ || /^@/ { next }
{
  seen++; disagree = 0
  for (i = 0; i < T; i++) {
    if ((getline prediction < file[i]) <= 0) {
      printf "Can't read from prediction file %d\n", i > "/dev/stderr"; exit 255
    }
    split(prediction, field, " ")
    if (i == 0) first = field[2]; else if (field[2] != first) disagree = 1
  }
  if ((disagree ? 1 : 0.1) >= rand()) { queried++; print $0 (disagree ? ", 0.100000" : ", 1.000000") >> im }
  if ((seen - 1) % 10 == 0) {
    printf "Before script\n%s %s %d\n", script, experiment, seen > "/dev/stderr"
    print queried, seen > log_file
  }
}
END { printf "Queried %d out of %d\n", queried, seen }
