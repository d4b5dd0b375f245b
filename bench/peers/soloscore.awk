# soloscore in awk: mawk -v Q=1 -f soloscore.awk predictions
$2 != $4 { e++ }
{ n++ }
END { printf "%d %d %d %2.3f\n", Q, n, e, e * 100 / n }
