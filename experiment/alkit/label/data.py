"""A labelling session's data: the user's unlabelled pool and a few labelled examples, read into
one ARFF header that the programs and the learner take. The pool is an ARFF file whose class is
'?', a CSV file whose class column is empty, or either without a class column at all (--class
NAME and --classes a,b,c say what it is)."""

import csv
import dataclasses
import os
import tempfile

import arff

from .. import inputs, lines
from ..errors import KitError, OptionError

DEFAULT_CLASS = "class"


@dataclasses.dataclass
class Data:
    """The pool and the labelled examples under one header. prefixes: each pool example's data
    line before its class field (its row id is its index); names and shown: the attributes'
    names and each pool example's values as text; seed_lines: the labelled examples' data
    lines."""

    header: list
    classes: list
    names: list
    prefixes: list
    shown: list
    seed_lines: list

    def pool_lines(self):
        return [p + ",?" for p in self.prefixes]

    def line(self, id, label):
        """Pool example id's data line with its class."""
        return f"{self.prefixes[id]},{arff.encode_string(label)}"


def _shown(value):
    if value is None:
        return "?"
    if isinstance(value, float):
        return f"{value:.15g}"
    return str(value)


def read(pool, labelled=None, class_name=None, classes=None):
    """The session's Data from the paths pool and labelled (None for a cold start); class_name
    and classes: the class attribute when the pool has none."""
    kind = inputs.kind_of(pool)
    if kind is None:
        raise KitError(f"{pool}: {inputs.EXPECTED}")
    if labelled is not None and inputs.kind_of(labelled) != kind:
        raise KitError(f"{labelled}: the labelled examples must be of the same kind as {pool}:"
                       f" {inputs.EXPECTED}")
    if kind == "csv":
        pool_text, seed_text = _from_csv(pool, labelled, class_name, classes)
    else:
        pool_text = _with_class(pool, inputs.unmarked(pool, lines.read_text(pool)), class_name,
                                classes)
        seed_text = None if labelled is None else \
            inputs.unmarked(labelled, lines.read_text(labelled))
    header, data, attributes, rows = inputs.parse(pool, pool_text)
    if not data:
        raise KitError(f"{pool}: no examples to label")
    declared = attributes[-1][1]
    if classes and set(classes) != set(declared):
        raise OptionError(f"--classes {','.join(classes)}: {pool} declares the classes"
                          f" {','.join(declared)}")
    given = sum(1 for row in rows if row[-1] is not None)
    if given:
        raise KitError(f"{pool}: {given} of its examples have a class; the pool's class must be"
                       " unknown ('?' or empty): give labelled examples with --labelled")
    seed_lines = []
    if seed_text is not None:
        _, seed_lines, seed_attributes, seed_rows = inputs.parse(labelled, seed_text)
        if not inputs.same_attributes(attributes, seed_attributes):
            raise KitError(f"{labelled}: its attributes differ from those {pool} declares")
        unlabelled = sum(1 for row in seed_rows if row[-1] is None)
        if unlabelled or not seed_lines:
            raise KitError(f"{labelled}: {unlabelled} of its examples have no class; every"
                           " labelled example needs one" if unlabelled else
                           f"{labelled}: no labelled examples")
    prefixes = [line[: line.rfind(",")] for line in data]
    return Data(header, list(declared), [name for name, _ in attributes[:-1]], prefixes,
                [[_shown(v) for v in row[:-1]] for row in rows], seed_lines)


def _with_class(path, text, class_name, classes):
    """An ARFF pool's text with a class attribute: as it is when its last attribute is nominal
    and named class_name (when given), else with the class attribute of the values classes
    appended, every example's class '?'."""
    header, numbered = lines.split_numbered(path, text)
    try:
        attributes = arff.loads("\n".join(header) + "\n")["attributes"]
    except arff.ArffException as e:
        raise KitError(f"{path}: {e}") from None
    name, kind = attributes[-1] if attributes else (None, None)
    # The last attribute is the class when it is nominal, named as --class says, and of the
    # values --classes gives.
    if isinstance(kind, list) and class_name in (None, name) and \
            (not classes or set(classes) == set(kind)):
        return text
    if not classes:
        raise OptionError(f"{path}: no class attribute{' ' + class_name if class_name else ''};"
                          " give its values with --classes a,b,c")
    name = arff.encode_string(class_name or DEFAULT_CLASS)
    values = ",".join(arff.encode_string(c) for c in classes)
    return "\n".join(header[:-1] + [f"@attribute {name} {{{values}}}", header[-1]]
                     + [line + ",?" for _, line in numbered]) + "\n"


def _from_csv(pool, labelled, class_name, classes):
    """The ARFF texts of a CSV pool and CSV labelled examples, converted together so that they
    share one header: the class column added to the pool where it has none, and --classes'
    values declared beside those the labelled examples hold."""
    names, rows = inputs.read_csv(pool)
    seed_names, seed_rows = inputs.read_csv(labelled) if labelled is not None else (None, [])
    if class_name is None:
        class_name = seed_names[-1] if seed_names and len(seed_names) == len(names) + 1 \
            else (names[-1] if seed_names is None or seed_names == names else None)
    if class_name is None:
        raise KitError(f"{labelled}: its header row differs from that of {pool}")
    if class_name not in names:
        names, rows = names + [class_name], [row + [None] for row in rows]
    if seed_names is not None and seed_names != names:
        raise KitError(f"{labelled}: its header row differs from that of {pool}")
    target = names.index(class_name)
    given = sum(1 for row in rows if row[target] is not None)
    if given:
        raise KitError(f"{pool}: {given} of its examples have a class; the pool's class must be"
                       " unknown ('?' or empty): give labelled examples with --labelled")
    if labelled is None and not classes:
        raise OptionError("a cold start on a CSV pool needs the class values: --classes a,b,c")
    declarations = [[c if j == target else None for j in range(len(names))]
                    for c in classes or ()]
    every = seed_rows + rows + declarations
    with tempfile.TemporaryDirectory() as scratch:
        # The converted text's relation is named after the file: the pool's name.
        combined = os.path.join(scratch, os.path.basename(pool))
        with open(combined, "w", newline="", encoding="utf-8", errors="surrogateescape") as f:
            writer = csv.writer(f)
            writer.writerow(names)
            writer.writerows([["" if v is None else v for v in row] for row in every])
        text, _ = inputs.csv_to_arff(combined, class_name)
    header, data = lines.split_dataset(pool, text)
    header = [line for line in header if not line.startswith("%")]
    seed = data[: len(seed_rows)]
    mine = data[len(seed_rows): len(seed_rows) + len(rows)]
    pool_text = "\n".join(header + mine) + "\n"
    seed_text = None if labelled is None else "\n".join(header + seed) + "\n"
    return pool_text, seed_text
