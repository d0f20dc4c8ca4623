/*
 * Assembles each query and mutation from string literals, splicing in the selection sets that
 * several of them share. Only the two group queries vary, by the depth they are given. Caller
 * values are not written into the text: they are declared as $variables and travel beside it, so
 * the names after $ must match the keys of the variables object the caller builds. Likewise, a
 * field can be mapped from an answer only if it is selected here.
 */
#include "vyn_sync/api/graphql/documents.hpp"

namespace vyn_sync::graphql_documents {

namespace {
// Shared by createLock and deleteLock, so both answer with the same lock fields. Adjacent literals
// join without a separator, so the space ending the first one keeps updateTimestamp and resourceId
// apart.
const char* const LOCK_FIELDS =
    "creationUserId updateUserId objectVersion deleteUserId creationTimestamp updateTimestamp "
    "resourceId resourceType ownerId service message";

const char* const VERSION_FILE_FIELDS = "projectFile { fileName fileExtension fileSize }";
}  // namespace

// A GraphQL selection cannot recurse without end, so the nesting is written out. Depth 1 gives the
// group's fields plus one subGroups block whose items have the fields only; groups further down
// are not requested.
std::string group_fields(int depth, bool resource) {
  std::string fields = "groupId name groupType parentGroupId isSystemGroup";
  if (resource) fields += " fullPath fullPaths";
  // resource is passed down unchanged, so sub-groups of a resource group carry their paths too.
  if (depth > 0) fields += " subGroups { pages itemCount items { " + group_fields(depth - 1, resource) + " } }";
  return fields;
}

std::string login_user() {
  return "mutation LoginUser($input: LoginUserInput!) { loginUser(input: $input) { idToken } }";
}

std::string read_all_projects() {
  return "query ReadAllProjects($filter: ProjectFilterInput) { readAllProjects(filter: $filter) { "
         "items { projectId projectType groupId name description vendorId ideConfigId updateTimestamp "
         "lock { resourceId ownerId service message creationUserId creationTimestamp } } itemCount } }";
}

std::string read_all_user_groups(int depth) {
  return "query ReadAllUserGroups($filter: UserGroupFilterInput, $pagination: PaginationInput) { "
         "readAllUserGroups(filter: $filter, pagination: $pagination) { pages itemCount items { " +
         group_fields(depth, false) + " } } }";
}

std::string read_all_resource_groups(int depth) {
  return "query ReadAllResourceGroups($filter: ResourceGroupFilterInput, $isRoot: Boolean, "
         "$pagination: PaginationInput) { "
         "readAllResourceGroups(filter: $filter, isRoot: $isRoot, pagination: $pagination) { "
         "pages itemCount items { " +
         group_fields(depth, true) + " } } }";
}

std::string read_supported_vendor_ides() {
  return "query ReadSupportedVendorIdes { readTenant { vendors { name vendorId ides { name ideConfigId } } } }";
}

std::string read_project_versions_for_project() {
  // The std::string wrapper is needed: a literal plus the const char* constant would add two
  // pointers, which does not compile.
  return std::string(
             "query ReadProjectVersionsForProject($projectId: String!, $filter: ProjectVersionFilterInput) { "
             "readProjectVersionsForProject(projectId: $projectId, filter: $filter) { "
             "items { versionId versionNumber commitMessage ") +
         VERSION_FILE_FIELDS + " downloadUrl creationTimestamp } } }";
}

std::string read_project_versions_created_after() {
  // projectId is selected because one answer mixes the versions of several projects and the caller
  // groups them by it.
  return std::string(
             "query ReadProjectVersionsCreatedAfter($creationTimestamp: DateTime!) { "
             "readProjectVersionsCreatedAfter(creationTimestamp: $creationTimestamp) { "
             "items { projectId versionId versionNumber commitMessage vendorId ideConfigId ") +
         VERSION_FILE_FIELDS + " downloadUrl creationTimestamp } } }";
}

std::string create_lock() {
  return std::string("mutation CreateLock($lock: CreateLockInput!) { createLock(lock: $lock) { ") + LOCK_FIELDS +
         " } }";
}

std::string delete_lock() {
  return std::string(
             "mutation DeleteLock($resourceType: String!, $resourceId: String!) { "
             "deleteLock(resourceType: $resourceType, resourceId: $resourceId) { ") +
         LOCK_FIELDS + " } }";
}

std::string create_project_version() {
  return "mutation CreateProjectVersion($projectId: String!, $projectVersion: CreateProjectVersionInput!) { "
         "createProjectVersion(projectId: $projectId, projectVersion: $projectVersion) { "
         "uploadUrls { partNumber uploadUrl } uploadId projectId versionId } }";
}

std::string complete_project_version_multipart_upload() {
  // The root field takes no selection set because its answer is a plain boolean, not an object.
  return "mutation CompleteProjectVersionMultipartUpload($projectId: String!, $versionId: String!, "
         "$uploadId: String!, $completeUploadInput: CompleteMultipartUploadInput!) { "
         "completeProjectVersionMultipartUpload(projectId: $projectId, versionId: $versionId, "
         "uploadId: $uploadId, completeUploadInput: $completeUploadInput) }";
}

}  // namespace vyn_sync::graphql_documents
