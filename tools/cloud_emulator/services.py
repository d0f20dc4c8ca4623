"""Everything the faces share, made once per running stand-in."""
from __future__ import annotations

import copy
from dataclasses import dataclass

from .cognito_flows import CognitoFlows
from .events_hub import EventsHub
from .faults import FaultRegistry
from .fixtures import apply_fixture
from .hosts import HostNames
from .presign import Presigner
from .request_log import RequestLog
from .settings import EmulatorSettings
from .state import CloudState
from .tokens import TokenIssuer


@dataclass
class Services:
    settings: EmulatorSettings
    state: CloudState
    tokens: TokenIssuer
    flows: CognitoFlows
    presigner: Presigner
    hub: EventsHub
    faults: FaultRegistry
    request_log: RequestLog
    hosts: HostNames
    base_settings: dict  # the settings before any fixture, restored by a reset
    fixture: dict  # the fixture in force, re-applied by a reset

    def load_fixture(self, fixture: dict) -> None:
        """Replaces state and settings with the fixture's; faults and the request log are cleared."""
        self.settings.update(self.base_settings)
        apply_fixture(self.state, self.settings, fixture)
        self.fixture = copy.deepcopy(fixture)
        self.faults.clear()
        self.request_log.clear()
        self.hub.keepalives_paused = False

    def reset(self) -> None:
        self.load_fixture(self.fixture)


def build_services(hosts: HostNames, work_dir: str, fixture: dict, overrides: dict) -> Services:
    settings = EmulatorSettings()
    settings.update(overrides)
    state = CloudState(work_dir)
    tokens = TokenIssuer(settings, state, "https://" + hosts.cognito_host)
    hub = EventsHub()
    state.lock_listeners.append(hub.publish_lock_event)
    services = Services(settings=settings, state=state, tokens=tokens,
                        flows=CognitoFlows(state, settings, tokens), presigner=Presigner(settings),
                        hub=hub, faults=FaultRegistry(), request_log=RequestLog(), hosts=hosts,
                        base_settings=settings.to_dict(), fixture={})
    services.load_fixture(fixture)
    return services
