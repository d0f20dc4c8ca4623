import os
import sys

import pytest

sys.path.insert(0, os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..")))

from tools.cloud_emulator.testing import emulator_thread  # noqa: E402


@pytest.fixture(scope="session")
def running_emulator():
    with emulator_thread(fixture="demo") as emulator:
        yield emulator


@pytest.fixture
def emulator(running_emulator):
    """The shared stand-in, back at the demo fixture with no faults, settings as started."""
    running_emulator.admin.load_fixture("demo")
    return running_emulator


@pytest.fixture
def demo_token(emulator):
    return emulator.admin.issue_tokens("demo@example.com")["id_token"]
