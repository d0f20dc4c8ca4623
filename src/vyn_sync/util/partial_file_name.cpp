/*
 * Joins a fixed dot-prefixed stem and a fresh random UUID.
 */
#include "vyn_sync/util/partial_file_name.hpp"

#include "vyn_sync/util/uuid.hpp"

namespace vyn_sync {

std::string partial_file_name() { return ".sync-partial-" + random_uuid4(); }

}  // namespace vyn_sync
