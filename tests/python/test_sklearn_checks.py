"""scikit-learn's own estimator checks for the three estimators."""

import pytest

pytest.importorskip("sklearn")
from sklearn.utils.estimator_checks import parametrize_with_checks  # noqa: E402

from vesk import DLDA, DQDA, VeskClassifier  # noqa: E402


@parametrize_with_checks(
    [DLDA(), DQDA(), VeskClassifier(), VeskClassifier(model="quadratic", criterion="deviance")]
)
def test_sklearn_compatible(estimator, check):
    check(estimator)
