// The GraphQL documents the sync API is sent: one function per operation,
// each returning the document text (operation name, variable declarations,
// root field and selection set). The API validates every document against
// its schema before running it, so these texts are part of the wire contract.
// Thread-safety: pure functions.
#pragma once

#include <string>

namespace vyn_sync::graphql_documents {

// Selection set of a user group (`resource` false) or resource group
// (`resource` true) with `depth` levels of "subGroups" below it.
std::string group_fields(int depth, bool resource);

std::string login_user();
std::string read_all_projects();
std::string read_all_user_groups(int depth);
std::string read_all_resource_groups(int depth);
std::string read_supported_vendor_ides();
std::string read_project_versions_for_project();
std::string read_project_versions_created_after();
std::string create_lock();
std::string delete_lock();
std::string create_project_version();
std::string complete_project_version_multipart_upload();

}  // namespace vyn_sync::graphql_documents
