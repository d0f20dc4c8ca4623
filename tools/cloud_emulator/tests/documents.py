"""The documents the sync client sends, written out as the client writes them."""


def _group_fields(depth: int, resource: bool) -> str:
    fields = "groupId name groupType parentGroupId isSystemGroup"
    if resource:
        fields += " fullPath fullPaths"
    if depth > 0:
        fields += " subGroups { pages itemCount items { %s } }" % _group_fields(depth - 1, resource)
    return fields


LOGIN = "mutation LoginUser($input: LoginUserInput!) { loginUser(input: $input) { idToken } }"

PROJECTS = """query ReadAllProjects($filter: ProjectFilterInput) {
  readAllProjects(filter: $filter) {
    items { projectId projectType groupId name description vendorId ideConfigId updateTimestamp
            lock { resourceId ownerId service message creationUserId creationTimestamp } }
    itemCount
  }
}"""

USER_GROUPS = ("query ReadAllUserGroups($filter: UserGroupFilterInput, $pagination: PaginationInput) "
               "{ readAllUserGroups(filter: $filter, pagination: $pagination) { pages itemCount items { %s } } }"
               % _group_fields(10, resource=False))

RESOURCE_GROUPS = ("query ReadAllResourceGroups($filter: ResourceGroupFilterInput, $isRoot: Boolean, "
                   "$pagination: PaginationInput) { readAllResourceGroups(filter: $filter, isRoot: $isRoot, "
                   "pagination: $pagination) { pages itemCount items { %s } } }" % _group_fields(10, resource=True))

VENDORS = "query ReadSupportedVendorIdes { readTenant { vendors { name vendorId ides { name ideConfigId } } } }"

_VERSION_ITEM = ("versionId versionNumber commitMessage projectFile { fileName fileExtension fileSize } "
                 "downloadUrl creationTimestamp")

VERSIONS = ("query ReadProjectVersionsForProject($projectId: String!, $filter: ProjectVersionFilterInput) "
            "{ readProjectVersionsForProject(projectId: $projectId, filter: $filter) { items { %s } } }"
            % _VERSION_ITEM)

VERSIONS_AFTER = ("query ReadProjectVersionsCreatedAfter($creationTimestamp: DateTime!) "
                  "{ readProjectVersionsCreatedAfter(creationTimestamp: $creationTimestamp) "
                  "{ items { projectId vendorId ideConfigId %s } } }" % _VERSION_ITEM)

_LOCK_FIELDS = ("creationUserId updateUserId objectVersion deleteUserId creationTimestamp updateTimestamp "
                "resourceId resourceType ownerId service message")

CREATE_LOCK = "mutation CreateLock($lock: CreateLockInput!) { createLock(lock: $lock) { %s } }" % _LOCK_FIELDS

DELETE_LOCK = ("mutation DeleteLock($resourceType: String!, $resourceId: String!) "
               "{ deleteLock(resourceType: $resourceType, resourceId: $resourceId) { %s } }" % _LOCK_FIELDS)

CREATE_VERSION = ("mutation CreateProjectVersion($projectId: String!, $projectVersion: CreateProjectVersionInput!) "
                  "{ createProjectVersion(projectId: $projectId, projectVersion: $projectVersion) "
                  "{ uploadUrls { partNumber uploadUrl } uploadId projectId versionId } }")

COMPLETE_UPLOAD = ("mutation CompleteProjectVersionMultipartUpload($projectId: String!, $versionId: String!, "
                   "$uploadId: String!, $completeUploadInput: CompleteMultipartUploadInput!) "
                   "{ completeProjectVersionMultipartUpload(projectId: $projectId, versionId: $versionId, "
                   "uploadId: $uploadId, completeUploadInput: $completeUploadInput) }")
