"""The three GraphQL schemas the API serves, one per endpoint path.

Documents are validated against these before anything runs, so a field,
argument or variable type the API does not have is refused as the real
server refuses it.
"""
from __future__ import annotations

from graphql import build_ast_schema, parse
from graphql.language import ast

from .timefmt import parse_iso

PUBLIC_SDL = """
schema { query: Query mutation: Mutation }
type Query { serviceStatus: String }
type Mutation { loginUser(input: LoginUserInput!): LoginUserResult }
input LoginUserInput { username: String! password: String! }
type LoginUserResult {
  idToken: String accessToken: String refreshToken: String expiresIn: Int
  challengeName: String session: String
}
"""

_SHARED_SDL = """
scalar DateTime
input PaginationInput { page: Int pageSize: Int }
"""

IDENTITY_SDL = _SHARED_SDL + """
schema { query: Query }
type Query {
  readTenant: Tenant
  readAllUserGroups(filter: UserGroupFilterInput, pagination: PaginationInput): UserGroupPage
}
type Tenant { tenantId: String! name: String vendors: [Vendor!]! }
type Vendor { vendorId: String! name: String ides: [Ide!]! }
type Ide { ideConfigId: String! name: String }
input UserGroupFilterInput { groupId: String name: String groupType: String parentGroupId: String }
type UserGroupPage { pages: Int! itemCount: Int! items: [UserGroup!]! }
type UserGroup {
  groupId: String! name: String groupType: String parentGroupId: String isSystemGroup: Boolean
  subGroups: UserGroupPage
}
"""

ASSETS_SDL = _SHARED_SDL + """
schema { query: Query mutation: Mutation }
scalar Long
enum ProjectVersionSource {
  UPLOAD IDEAAS LOCAL_CLIENT PROJECT_GSD_IMPORT PROJECT_MERGE PROJECT_LIBRARY_UPGRADE
  PROJECT_BACKUP PROJECT_UPDATE_OPC_UA_INTERFACE GIT
}
type Query {
  readAllProjects(filter: ProjectFilterInput): ProjectPage
  readAllResourceGroups(filter: ResourceGroupFilterInput, isRoot: Boolean,
                        pagination: PaginationInput): ResourceGroupPage
  readProjectVersionsForProject(projectId: String!, filter: ProjectVersionFilterInput): ProjectVersionPage
  readProjectVersionsCreatedAfter(creationTimestamp: DateTime!): ProjectVersionPage
}
type Mutation {
  createLock(lock: CreateLockInput!): Lock
  deleteLock(resourceType: String!, resourceId: String!): Lock
  createProjectVersion(projectId: String!, projectVersion: CreateProjectVersionInput!): ProjectVersionUpload
  completeProjectVersionMultipartUpload(projectId: String!, versionId: String!, uploadId: String!,
                                        completeUploadInput: CompleteMultipartUploadInput!): Boolean
}
input TimestampFilterInput { gt: String gte: String lt: String lte: String }
input ProjectFilterInput { updateTimestamp: TimestampFilterInput vendorId: String groupId: String }
input ProjectVersionFilterInput { creationTimestamp: TimestampFilterInput }
input ResourceGroupFilterInput { groupId: String name: String groupType: String parentGroupId: String fullPath: String }
type ProjectPage { items: [Project!]! itemCount: Int! }
type Project {
  projectId: String! projectType: String groupId: String name: String! description: String
  vendorId: String ideConfigId: String creationTimestamp: DateTime updateTimestamp: DateTime lock: Lock
}
type Lock {
  creationUserId: String updateUserId: String objectVersion: Int deleteUserId: String
  creationTimestamp: DateTime updateTimestamp: DateTime resourceId: String! resourceType: String!
  ownerId: String service: String message: String
}
type ProjectVersionPage { items: [ProjectVersion!]! itemCount: Int! }
type ProjectVersion {
  versionId: String! projectId: String! versionNumber: Int! commitMessage: String commitId: String
  source: ProjectVersionSource projectFile: ProjectFile downloadUrl: String creationTimestamp: DateTime
  vendorId: String ideConfigId: String
}
type ProjectFile { fileName: String! fileExtension: String fileSize: Long }
type ResourceGroupPage { pages: Int! itemCount: Int! items: [ResourceGroup!]! }
type ResourceGroup {
  groupId: String! name: String groupType: String parentGroupId: String isSystemGroup: Boolean
  fullPath: String fullPaths: [String!] subGroups: ResourceGroupPage
}
input CreateLockInput { resourceId: String! resourceType: String! service: String! message: String objectVersion: Int }
input CreateProjectVersionInput {
  source: ProjectVersionSource fileName: String! commitMessage: String commitId: String parts: Int fileSize: Long
}
type ProjectVersionUpload { uploadUrls: [UploadUrl!]! uploadId: String! projectId: String! versionId: String! }
type UploadUrl { partNumber: Int! uploadUrl: String! }
input CompleteMultipartUploadInput { parts: [S3MultipartCompleteInfoInput!]! fileName: String! }
input S3MultipartCompleteInfoInput { partNumber: Int! etag: String! }
"""

_LONG_MIN, _LONG_MAX = -(2 ** 63), 2 ** 63 - 1


def _parse_long(value):
    if isinstance(value, bool):
        return None
    if isinstance(value, int) or (isinstance(value, str) and value.lstrip("-").isdigit()):
        number = int(value)
        return number if _LONG_MIN <= number <= _LONG_MAX else None
    return None


def _parse_long_literal(node):
    return _parse_long(node.value) if isinstance(node, ast.IntValue) else None


def _parse_datetime(value):
    return value if isinstance(value, str) and parse_iso(value) is not None else None


def _parse_datetime_literal(node):
    return _parse_datetime(node.value) if isinstance(node, ast.StringValue) else None


def _install_scalars(schema) -> None:
    # Scalars read from SDL have no behaviour of their own in this library version.
    kinds = {"Long": (int, _parse_long, _parse_long_literal),
             "DateTime": (str, _parse_datetime, _parse_datetime_literal)}
    for name, (serialize, parse_value, parse_literal) in kinds.items():
        scalar = schema.get_type(name)
        if scalar is not None:
            scalar.serialize = serialize
            scalar.parse_value = parse_value
            scalar.parse_literal = parse_literal


def build_schema(sdl: str, resolvers: dict):
    """A schema from SDL with resolvers given as {type name: {field name: function}}."""
    schema = build_ast_schema(parse(sdl))
    _install_scalars(schema)
    for type_name, fields in resolvers.items():
        graphql_type = schema.get_type(type_name)
        for field_name, function in fields.items():
            graphql_type.fields[field_name].resolver = function
    return schema
