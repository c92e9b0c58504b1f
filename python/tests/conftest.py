"""Under an emulator (FOLLICLE_EMULATOR, as the emulated test presets set
it) the module's tests are skipped: they would run on the real processor
all the same, since the interpreter is not started through the emulator,
and under it an interpreter would take minutes."""
import os

import pytest

SKIPPED = 77  # SKIP_RETURN_CODE of these tests in python/CMakeLists.txt


def pytest_configure(config):
    if os.environ.get("FOLLICLE_EMULATOR"):
        pytest.exit("the Python module's tests do not run under FOLLICLE_EMULATOR", returncode=SKIPPED)
