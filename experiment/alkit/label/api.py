"""alkit.Session: a labelling session from Python, over the same session directory as the
command label.

    import alkit
    s = alkit.Session("pool.csv", labelled="seed.csv", out="session")   # or a DataFrame, or X, y
    batch = s.query(10)             # DataFrame: id, weight, why (and the attributes)
    s.teach(batch.id, ["up", ...])  # journalled and on disk before teach returns
    s.left                          # labels the budget has left (None: no budget)
    s.estimate()                    # DataFrame: each figure, of which model, and its interval
    s.labelled                      # DataFrame of the labelled examples and their weights
    s.model                         # a fitted scikit-learn estimator on the labels

A DataFrame (its class column target=) or arrays give the pool and the labelled examples in
one: the rows whose class is None or NaN are the pool, the others the labelled examples; the ids
are the pool's rows' index labels (positions, for arrays)."""

import json
import math
import os
import tempfile

from .. import lines
from ..errors import KitError, OptionError
from . import estimate as estimates
from . import session as sessions

CLASS = "class"
INDEX = "index.json"


def _unknown(value):
    return value is None or (isinstance(value, float) and math.isnan(value))


def _text(value):
    """A class value as the session names it: a whole number as one, whatever its type (a
    NaN-holding array of classes is floating-point)."""
    if hasattr(value, "item"):
        value = value.item()
    if isinstance(value, float) and value.is_integer():
        return str(int(value))
    return str(value)


class Session:
    """A session on pool (a path, its class column named by class_column when it is a CSV
    file's; a pandas DataFrame, its class column target, by default its last; or an array X
    with y), started in out (a new temporary directory when None) or continued when out holds one;
    options as label start takes them (method, budget, batch, seed, model, ...)."""

    def __init__(self, pool=None, labelled=None, out=None, y=None, *, target=None,
                 class_column=None, **options):
        import pandas
        self.index = None
        if out is not None and os.path.exists(os.path.join(out, "session.json")):
            self._session = sessions.Session(out)
            kept = os.path.join(out, INDEX)
            if os.path.exists(kept):
                with open(kept) as f:
                    self.index = json.load(f)
            return
        out = out if out is not None else tempfile.mkdtemp(prefix="alkit-session-")
        if isinstance(pool, (str, os.PathLike)):
            self._session = sessions.start(out, os.fspath(pool), labelled=labelled,
                                           class_name=class_column, **options)
            return
        if y is not None:
            frame = pandas.DataFrame(pool)
            frame.columns = [f"x{j + 1}" for j in range(frame.shape[1])]
            frame[CLASS] = [None if _unknown(v.item() if hasattr(v, "item") else v)
                            else _text(v) for v in y]
            class_column = CLASS
        elif isinstance(pool, pandas.DataFrame):
            frame = pool
            class_column = frame.columns[-1] if target is None else target
        else:
            raise OptionError("Session(pool): a path, a pandas DataFrame, or an array X with y")
        unknown = frame[class_column].map(lambda v: _unknown(v.item() if hasattr(v, "item")
                                                             else v))
        scratch = tempfile.mkdtemp(prefix="alkit-given-")
        pool_path = os.path.join(scratch, "pool.csv")
        seed_path = os.path.join(scratch, "labelled.csv")
        frame[unknown].assign(**{class_column: ""}).to_csv(pool_path, index=False)
        if (~unknown).any():
            frame[~unknown].to_csv(seed_path, index=False)
        else:
            seed_path = None
        self.index = [i.item() if hasattr(i, "item") else i for i in frame.index[unknown]]
        try:
            self._session = sessions.start(out, pool_path, labelled=seed_path,
                                           class_name=str(class_column), **options)
        finally:
            for path in (pool_path, seed_path):
                if path:
                    os.remove(path)
            os.rmdir(scratch)
        # The pool's ids as the DataFrame's index labels, for a session continued from Python.
        lines.write_whole(os.path.join(out, INDEX), json.dumps(self.index))

    @property
    def path(self):
        return self._session.directory

    def close(self):
        self._session.close()

    def _id(self, pool_id):
        return pool_id if self.index is None else self.index[pool_id]

    def _pool_id(self, id):
        if self.index is None:
            return int(id)
        try:
            return self.index.index(id)
        except ValueError:
            raise KitError(f"{id!r}: no example of the pool") from None

    @property
    def left(self):
        """Labels the budget has left; None without a budget."""
        return self._session.budget_left(self._session.answers())

    def query(self, n=None):
        """The next n examples to label (default: the session's batch) as a DataFrame: id,
        weight (None for a pool strategy), why, and the attributes."""
        import pandas
        batch = self._session.next(n)
        data = self._session.data
        return pandas.DataFrame(
            [[self._id(a.id), a.weight, a.why] + data.shown[a.id] for a in batch],
            columns=["id", "weight", "why"] + data.names)

    def teach(self, ids, labels):
        """The labels of the examples ids (None skips one); on disk when this returns."""
        ids, labels = list(ids), list(labels)
        if len(ids) != len(labels):
            raise OptionError(f"teach: {len(ids)} ids but {len(labels)} labels")
        self._session.teach([(None, self._pool_id(i), None if _unknown(label) else _text(label))
                             for i, label in zip(ids, labels)], "api", "teach")

    def estimate(self):
        """The estimate's figures as a DataFrame: name, of (which model), error, low, high,
        sides (1: high alone is a bound, low is 0); empty, with the reason in .attrs["note"],
        when there is none."""
        import pandas
        found = estimates.compute(self._session, self._session.answers())
        figures = [] if found is None else [vars(f) for f in found.figures]
        frame = pandas.DataFrame(figures, columns=["name", "of", "error", "low", "high",
                                                 "sides"])
        frame.attrs["note"] = "the examples drawn first are not all labelled" if found is None \
            else found.note
        return frame

    @property
    def labelled(self):
        """The labelled examples (the given ones, then the answers) with their weights (None
        for a pool strategy)."""
        import pandas
        from .. import tables
        header, weighted = self._session.weighted()
        if header is None:
            return pandas.DataFrame(columns=self._session.data.names + ["class", "weight"])
        weights = [None] * len(weighted)
        if self._session.method.weights:
            cut = [lines.cut_weight("labelled", 0, line) for line in weighted]
            weighted, weights = [c[0] for c in cut], [c[1] for c in cut]
        attributes, rows = tables.parse_arff("labelled", "\n".join(header + weighted) + "\n")
        frame = pandas.DataFrame(rows, columns=[name for name, _ in attributes])
        frame["weight"] = weights
        return frame

    @property
    def model(self):
        """A scikit-learn estimator fitted on the labels (the walk's with its weights as
        sample weights) over the features as the built-in learner encodes them; None for a
        learner that is no scikit-learn one, or while the labels are one class."""
        from ..learners import builtin
        chosen = sessions.chosen_learner(self._session.options)
        if chosen.kind not in ("model", "estimator"):
            return None
        header, labelled = self._session.weighted()
        if header is None:
            return None
        path = self._session.state_dir("api-train.arff")
        lines.write_dataset(path, header, labelled)
        learner = builtin.Builtin(chosen, self._session.options["seed"])
        return learner.fitted(path, self._session.method.weights)[1].model
