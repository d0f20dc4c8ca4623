"""Resolvers of the identity endpoint: the tenant's vendors and IDEs, user groups."""
from __future__ import annotations

from .api_views import group_view, page_view, select_groups, tenant_view


def _tenant(info):
    context = info.context
    return context.services.state.tenant(context.user.tenant_id)


def read_tenant(root, info):
    return tenant_view(_tenant(info))


def read_all_user_groups(root, info, **args):
    groups = select_groups(_tenant(info).user_groups, args.get("filter"), True)
    return page_view([group_view(group, with_paths=False) for group in groups], args.get("pagination"))


RESOLVERS = {"Query": {"readTenant": read_tenant, "readAllUserGroups": read_all_user_groups}}
