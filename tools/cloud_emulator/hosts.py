"""Host names the stand-in answers for, and the settings that point the product at it.

Every face is routed by path, so any host name reaches the right face; the
names only matter for TLS (the certificate's SANs) and for what the product
derives from them (the token endpoint's "auth." host from the "api." host,
the AppSync real-time host from the "appsync-api" host).
"""
from __future__ import annotations

import ipaddress
from dataclasses import dataclass, field

DEFAULT_DOMAIN = "sync-emulator.test"
LOOPBACK_IPS = ("127.0.0.1", "::1")


@dataclass
class HostNames:
    domain: str = DEFAULT_DOMAIN
    extra_hosts: list[str] = field(default_factory=list)

    @property
    def api_host(self) -> str:
        return "api." + self.domain

    @property
    def cognito_host(self) -> str:
        return "cognito-idp." + self.domain

    @property
    def storage_host(self) -> str:
        return "storage." + self.domain

    @property
    def events_api_host(self) -> str:
        return "events.appsync-api." + self.domain

    def dns_names(self) -> list[str]:
        """The DNS SANs of the server certificate."""
        names = ["localhost", self.domain, "*." + self.domain,
                 "*.appsync-api." + self.domain, "*.appsync-realtime-api." + self.domain]
        for host in self.extra_hosts:
            names.extend(derived_names(host.lower()))
        return list(dict.fromkeys(names))

    def storage_base(self, scheme: str, request_host: str) -> str:
        """Where presigned URLs point: the storage host on the port the client used,
        or the very address it used when that was an IP address or localhost."""
        host, _, port = request_host.rpartition(":") if _has_port(request_host) else (request_host, "", "")
        if _is_literal(host):
            return "%s://%s" % (scheme, request_host)
        return "%s://%s%s" % (scheme, self.storage_host, ":" + port if port else "")

    def env(self, port: int, tls: bool, ca_file: str) -> dict[str, str]:
        """Settings that point the product at a stand-in listening on 127.0.0.1:port."""
        scheme = "https" if tls else "http"
        env = {
            "SYNC_CLIENT_API_URL": "%s://%s" % (scheme, self.api_host),
            "SYNC_CLIENT_APPSYNC_EVENTS_ENDPOINT": "%s://%s/event" % (scheme, self.events_api_host),
            "AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER": "%s://%s" % (scheme, self.cognito_host),
            "SYNC_CLIENT_CONNECT_TO": ":%d:127.0.0.1:%d" % (443 if tls else 80, port),
            "CLOUD_EMULATOR_URL": "%s://127.0.0.1:%d" % (scheme, port),
            "CLOUD_EMULATOR_ADMIN_URL": "%s://127.0.0.1:%d/__admin" % (scheme, port),
        }
        if tls:
            env["SSL_CERT_FILE"] = ca_file
            env["CLOUD_EMULATOR_CA_FILE"] = ca_file
        return env


def derived_names(host: str) -> list[str]:
    """A host and the names the product derives from it."""
    names = [host]
    if host.startswith("api."):
        names.append("auth." + host[len("api."):])
    if ".appsync-api." in host:
        names.append(host.replace("appsync-api", "appsync-realtime-api", 1))
    return names


def _has_port(host: str) -> bool:
    if host.startswith("["):
        return "]:" in host
    return host.count(":") == 1


def _is_literal(host: str) -> bool:
    if host.strip("[]") == "localhost":
        return True
    try:
        ipaddress.ip_address(host.strip("[]"))
        return True
    except ValueError:
        return False
