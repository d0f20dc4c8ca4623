// service/contract/: what both sides of the control interface share — constants, the token, the settings payload,
// request values.
//
// The control interface's fixed values, shared by the server and its clients.
#pragma once

namespace vyn_sync {

inline constexpr const char* DEFAULT_IPC_HOST = "127.0.0.1";
inline constexpr int DEFAULT_IPC_PORT = 18765;
inline constexpr const char* JSON_CONTENT_TYPE = "application/json";
inline constexpr const char* AUTHORIZATION_HEADER = "Authorization";
inline constexpr const char* BEARER_PREFIX = "Bearer ";
inline constexpr int IPC_TOKEN_BYTES = 32;
inline constexpr unsigned OWNER_READ_WRITE_GROUP_READ_MODE = 0640;

}  // namespace vyn_sync
