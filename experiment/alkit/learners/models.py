"""The built-in models: one row each, its name and the factory of a fresh scikit-learn
classifier. Whether a model trains on weights or gives class probabilities is read from the
classifier the factory makes, never listed beside it. scikit-learn is imported by the factories,
so that naming the models costs no import."""

import dataclasses
import typing

# The logistic model's lbfgs iterations at most.
LOGISTIC_ITERATIONS = 300


def _tree(seed, examples):
    from sklearn.tree import DecisionTreeClassifier
    return DecisionTreeClassifier(random_state=seed)


def _forest(seed, examples):
    from sklearn.ensemble import RandomForestClassifier
    return RandomForestClassifier(n_estimators=100, random_state=seed, n_jobs=1)


def _logistic(seed, examples):
    # Chosen by measurement over every dataset of the registry (docs/learners.md): standardised
    # features, on which the tabular datasets do better than on features scaled to [0, 1];
    # their fits converge within the cap but for Shuttle's largest, whose predicted classes
    # stay the same; on 784 pixels lbfgs stops at the cap, within a few tenths of a point of
    # the error at 2000 iterations and 6 times sooner.
    from sklearn.linear_model import LogisticRegression
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler
    return make_pipeline(StandardScaler(), LogisticRegression(max_iter=LOGISTIC_ITERATIONS))


def _logistic_minmax(seed, examples):
    # Features scaled to their training range, [0, 1]: better and faster than standardised on
    # pixels, worse on most tabular datasets (docs/learners.md).
    from sklearn.linear_model import LogisticRegression
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import MinMaxScaler
    return make_pipeline(MinMaxScaler(), LogisticRegression(max_iter=LOGISTIC_ITERATIONS))


def _bayes(seed, examples):
    from sklearn.naive_bayes import GaussianNB
    return GaussianNB()


def _knn(seed, examples):
    from sklearn.neighbors import KNeighborsClassifier
    return KNeighborsClassifier(n_neighbors=min(5, examples))


@dataclasses.dataclass(frozen=True)
class Model:
    """A built-in model: make(seed, examples) is a fresh classifier for a training set of that
    many examples."""

    name: str
    make: typing.Callable

    def takes_weights(self):
        from .estimator import takes_weights
        return takes_weights(self.make(0, 1))

    def gives_probabilities(self):
        return hasattr(self.make(0, 1), "predict_proba")


MODELS = {model.name: model for model in (
    Model("tree", _tree),
    Model("forest", _forest),
    Model("logistic", _logistic),
    Model("logistic-minmax", _logistic_minmax),
    Model("bayes", _bayes),
    Model("knn", _knn),
)}
DEFAULT_MODEL = "tree"
