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
#include "vyn_sync/util/transfer_rate_limit.hpp"

namespace vyn_sync {

// Any answer of the server, error statuses included; HttpTransportError when
// the request failed on this side (the read time-out counts bytes sent as
// progress, so a slow but moving upload does not time out);
// std::filesystem::filesystem_error when the file cannot be read. With a
// `rate_limit`, the file is sent in pieces of at most 64 KiB, each once the
// limit lets it.
HttpResponse http_put_file(const std::string& url, const std::filesystem::path& path, const HttpTimeouts& timeouts,
                           TransferRateLimit* rate_limit = nullptr);

}  // namespace vyn_sync
