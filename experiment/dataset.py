"""Writes one of the datasets that scikit-learn ships as an ARFF file, the class last.

Usage: dataset.py NAME OUT.arff, NAME one of breast_cancer, digits, iris, wine.
"""

import sys

LOADERS = ("breast_cancer", "digits", "iris", "wine")


def quote(name):
    """The name as an ARFF value, quoted only where it needs to be."""
    if name and not any(c in name for c in " \t,'\"{}%?\\"):
        return name
    return "'" + name.replace("\\", "\\\\").replace("'", "\\'") + "'"


def arff_text(name):
    """The ARFF text of the named dataset: numeric attributes, then a nominal class."""
    import sklearn.datasets
    data = getattr(sklearn.datasets, "load_" + name)()
    features = getattr(data, "feature_names", None)
    if features is None or len(features) != data.data.shape[1]:
        features = [f"x{j}" for j in range(data.data.shape[1])]
    classes = [str(c) for c in getattr(data, "target_names", sorted(set(data.target)))]
    lines = [f"% scikit-learn's {name} dataset", f"@relation {name}", ""]
    lines += [f"@attribute {quote(str(f))} numeric" for f in features]
    lines += ["@attribute class {" + ",".join(quote(c) for c in classes) + "}", "", "@data"]
    for row, target in zip(data.data, data.target):
        lines.append(",".join(repr(float(v)) for v in row) + "," + quote(classes[target]))
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) != 2 or argv[0] not in LOADERS:
        print(__doc__.strip(), file=sys.stderr)
        return 1
    with open(argv[1], "w") as f:
        f.write(arff_text(argv[0]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
