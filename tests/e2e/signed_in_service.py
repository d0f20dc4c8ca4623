"""Fixtures of a test module whose service runs signed in against the stand-in
that answers for this build's deployment. A module takes them by importing
`cloud` and `running`; pytest finds fixtures among a module's names."""
import pytest

from test_service_sync import start_signed_in_service


@pytest.fixture(scope="module")
def cloud(deployment_cloud):
    return deployment_cloud


@pytest.fixture
def running(service_home, stand_in, tmp_path, start_service):
    return start_signed_in_service(service_home, stand_in, tmp_path, start_service)
