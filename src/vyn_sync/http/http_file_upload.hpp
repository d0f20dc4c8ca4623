// One HTTP(S) PUT of a whole local file, streamed from disk with a
// Content-Length (never chunked), with the client's TLS and routing policy
// (curl_easy.hpp). Presigned storage URLs carry their own signature, so no
// Authorization header is sent.
//
// Thread-safe: every call uses its own handle.
#pragma once

#include <filesystem>
#include <string>

#include "vyn_sync/http/http_client.hpp"

namespace vyn_sync {

// Any answer of the server, error statuses included; HttpTransportError when
// the request failed on this side (the read time-out counts bytes sent as
// progress, so a slow but moving upload does not time out);
// std::filesystem::filesystem_error when the file cannot be read.
HttpResponse http_put_file(const std::string& url, const std::filesystem::path& path, const HttpTimeouts& timeouts);

}  // namespace vyn_sync
