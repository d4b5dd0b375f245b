"""Learning curves and the tidy results: one definition of their columns, for the curve files,
results.csv, the sweep's table and the API's DataFrame."""

import csv
import dataclasses
import io

from . import lines


@dataclasses.dataclass(frozen=True)
class Row:
    """One scored point of a learning curve."""

    seen: int  # stream examples seen
    labels: int  # labels paid
    errors: int  # test errors
    error_rate: float  # percent
    trained: float  # examples trained on (a sample's mean size, or the effective sample size)
    ess: float  # effective sample size of the weighted set

    def cells(self):
        """The row as the files write it."""
        return (str(self.seen), str(self.labels), str(self.errors), f"{self.error_rate:.3f}",
                f"{self.trained:.1f}", f"{self.ess:.1f}")


CURVE_COLUMNS = tuple(f.name for f in dataclasses.fields(Row))
# results.csv: one row per point of every method and seed.
RESULT_COLUMNS = ("seed", "method") + CURVE_COLUMNS


def write_curve(path, rows):
    """A curve file: a header row of column names, then one row per point, blank-separated."""
    lines.write_whole(path, " ".join(CURVE_COLUMNS) + "\n"
                      + "".join(" ".join(row.cells()) + "\n" for row in rows))


def parse_row(fields):
    """A Row from its cells in CURVE_COLUMNS order, as text."""
    return Row(int(fields[0]), int(fields[1]), int(fields[2]), float(fields[3]),
               float(fields[4]), float(fields[5]))


def read_curve(path):
    return [parse_row(line.split()) for line in lines.split_lines(lines.read_text(path))[1:]]


def result_rows(seed, curves):
    """The results.csv rows of one seed: curves maps each method to its Rows."""
    return [(str(seed), method, *row.cells()) for method, rows in curves.items() for row in rows]


def results_csv(rows, leading=()):
    """results.csv's text: leading names the columns before RESULT_COLUMNS (a sweep's
    configuration), rows holds their cells."""
    text = io.StringIO()
    out = csv.writer(text, lineterminator="\n")
    out.writerow((*leading, *RESULT_COLUMNS))
    out.writerows(rows)
    return text.getvalue()


def read_results(text):
    """The rows of a results.csv text as (seed, method, Row), in the file's order."""
    reader = csv.DictReader(io.StringIO(text))
    return [(int(r["seed"]), r["method"], parse_row([r[c] for c in CURVE_COLUMNS]))
            for r in reader]
