/*
 * Appends a random UUID to a fixed prefix, so concurrent names differ.
 */
#include "vyn_sync/helpers/partial_file_name.hpp"

#include "vyn_sync/helpers/uuid.hpp"

namespace vyn_sync {

std::string partial_file_name() { return ".sync-partial-" + random_uuid4(); }

}  // namespace vyn_sync
