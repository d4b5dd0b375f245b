"""soloscore in plain python: python3 soloscore.py FILE Q."""
import sys


def main():
    lines = errors = 0
    with open(sys.argv[1]) as predictions:
        for line in predictions:
            fields = line.split()
            if int(fields[1]) != int(fields[3]):
                errors += 1
            lines += 1
    print(f"{sys.argv[2]} {lines} {errors} {errors * 100 / lines:2.3f}")


main()
