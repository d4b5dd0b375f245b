"""The built-in models: one row each, its name and the factory of a fresh scikit-learn
classifier for a training set's class numbers. Whether a model trains on weights or gives class
probabilities is read from the classifier the factory makes, never listed beside it.
scikit-learn is imported by the factories, so that naming the models costs no import."""

import dataclasses
import typing

import numpy

# The logistic model's lbfgs iterations at most.
LOGISTIC_ITERATIONS = 300
# The values the tuned models choose from, and their folds at most.
TUNED_C = (0.001, 0.01, 0.1, 1, 10, 100, 1000)
TUNED_DEPTHS = (1, 2, 3, 4, 5, 6, 7, 8, 9, 10, None)
TUNED_FOLDS = 5
# The training set the models' abilities are read from: two classes of TUNED_FOLDS examples
# each, on which the tuned models tune.
PROBE = numpy.repeat([0, 1], TUNED_FOLDS)


def _tree(seed, labels):
    from sklearn.tree import DecisionTreeClassifier
    return DecisionTreeClassifier(random_state=seed)


def _forest(seed, labels):
    from sklearn.ensemble import RandomForestClassifier
    return RandomForestClassifier(n_estimators=100, random_state=seed, n_jobs=1)


def _logistic(seed, labels):
    # Chosen by measurement over every dataset of the registry (docs/learners.md): standardised
    # features, on which the tabular datasets do better than on features scaled to [0, 1];
    # their fits converge within the cap but for Shuttle's largest, whose predicted classes
    # stay the same; on 784 pixels lbfgs stops at the cap, within a few tenths of a point of
    # the error at 2000 iterations and 6 times sooner.
    from sklearn.linear_model import LogisticRegression
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler
    return make_pipeline(StandardScaler(), LogisticRegression(max_iter=LOGISTIC_ITERATIONS))


def _logistic_minmax(seed, labels):
    # Features scaled to their training range, [0, 1]: better and faster than standardised on
    # pixels, worse on most tabular datasets (docs/learners.md).
    from sklearn.linear_model import LogisticRegression
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import MinMaxScaler
    return make_pipeline(MinMaxScaler(), LogisticRegression(max_iter=LOGISTIC_ITERATIONS))


def _bayes(seed, labels):
    from sklearn.naive_bayes import GaussianNB
    return GaussianNB()


def _knn(seed, labels):
    from sklearn.neighbors import KNeighborsClassifier
    return KNeighborsClassifier(n_neighbors=min(5, labels.size))


def folds(labels):
    """The stratified folds that tune a model on a training set of these class numbers, in
    the set's order (no shuffle: the kit's pool is shuffled by the seed already); None where a
    class has fewer than two examples, or there is one class only: no fold could then hold
    every class, and the model keeps the untuned model's defaults."""
    from sklearn.model_selection import StratifiedKFold
    counts = numpy.unique(labels, return_counts=True)[1]
    if counts.size < 2 or counts.min() < 2:
        return None
    return StratifiedKFold(n_splits=min(TUNED_FOLDS, int(counts.min())))


def _logistic_cv(seed, labels):
    # The logistic model with C chosen by its folds' accuracy; on ties the smaller C (the
    # stronger penalty). The scaler is fit on the whole training set, not per fold: the folds
    # share its mean and spread.
    cv = folds(labels)
    if cv is None:
        return _logistic(seed, labels)
    from sklearn.linear_model import LogisticRegressionCV
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler
    return make_pipeline(StandardScaler(), LogisticRegressionCV(
        Cs=list(TUNED_C), cv=cv, max_iter=LOGISTIC_ITERATIONS))


def _tree_cv(seed, labels):
    # The tree with max_depth chosen by its folds' accuracy; on ties the shallower tree.
    cv = folds(labels)
    if cv is None:
        return _tree(seed, labels)
    from sklearn.model_selection import GridSearchCV
    return GridSearchCV(_tree(seed, labels), {"max_depth": list(TUNED_DEPTHS)}, cv=cv,
                        error_score="raise")


@dataclasses.dataclass(frozen=True)
class Model:
    """A built-in model: make(seed, labels) is a fresh classifier for a training set of these
    class numbers (a NumPy array)."""

    name: str
    make: typing.Callable

    def takes_weights(self):
        from .estimator import takes_weights
        return takes_weights(self.make(0, PROBE))

    def gives_probabilities(self):
        return hasattr(self.make(0, PROBE), "predict_proba")


MODELS = {model.name: model for model in (
    Model("tree", _tree),
    Model("forest", _forest),
    Model("logistic", _logistic),
    Model("logistic-minmax", _logistic_minmax),
    Model("bayes", _bayes),
    Model("knn", _knn),
    Model("logistic-cv", _logistic_cv),
    Model("tree-cv", _tree_cv),
)}
DEFAULT_MODEL = "tree"
