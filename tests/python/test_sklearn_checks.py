"""scikit-learn's own estimator checks for the estimators."""

import pytest

pytest.importorskip("sklearn")
from sklearn.utils.estimator_checks import parametrize_with_checks  # noqa: E402

from vesk import DLDA, DQDA, VeskClassifier, VeskClassifierCV  # noqa: E402


@parametrize_with_checks(
    [DLDA(), DQDA(), VeskClassifier(), VeskClassifier(model="quadratic", criterion="deviance"),
     VeskClassifierCV(), VeskClassifierCV(model="quadratic", criterion="deviance", cv=3)]
)
def test_sklearn_compatible(estimator, check):
    check(estimator)
