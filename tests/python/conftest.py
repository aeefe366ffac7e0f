"""The module and the tool come from harness.py (a module of its own, so that these
tests and tests/e2e, each with a conftest, can run in one pytest session)."""

import numpy as np
import pytest

import harness  # noqa: F401  (stops the run at once when the build is missing)


@pytest.fixture
def rng():
    return np.random.default_rng(20261230)
