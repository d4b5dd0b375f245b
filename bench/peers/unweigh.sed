# unweigh in sed: drop comment and blank lines, cut every data line before its last ','.
# sed -f unweigh.sed data.im
/^%/d
/^[[:space:]]*$/d
/^@/!s/,[^,]*$//
