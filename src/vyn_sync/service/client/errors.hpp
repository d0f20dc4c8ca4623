// The three ways a call of the control-interface client fails, so the
// command line can tell "could not reach the service" from "the service
// said no" from "the service answered something that is not JSON".
// Thread-safety: immutable values.
#pragma once

#include <stdexcept>
#include <string>

namespace vyn_sync {

// The service could not be reached: no connection, a time-out, a token file
// that cannot be read or created, or an answer of 401 or 403 (`status` is
// then that status, otherwise 0).
class ServiceConnectionError : public std::runtime_error {
 public:
  // Why, so a command line can say what to do about it.
  enum class Reason {
    unreachable,       // nothing listens, or the connection failed
    timed_out,         // connected, but no answer in time
    token_refused,     // the answer was 401 or 403
    token_unreadable,  // the token file exists but cannot be read
    token_missing,     // no token file, and the client was told not to make one
  };

  explicit ServiceConnectionError(const std::string& message, long status = 0, Reason reason = Reason::unreachable)
      : std::runtime_error(message),
        status_(status),
        reason_(status && reason == Reason::unreachable ? Reason::token_refused : reason) {}
  long status() const { return status_; }
  Reason reason() const { return reason_; }

 private:
  long status_;
  Reason reason_;
};

// Any other error answer; the message is the service's own.
class ServiceRequestError : public std::runtime_error {
 public:
  ServiceRequestError(const std::string& message, long status) : std::runtime_error(message), status_(status) {}
  long status() const { return status_; }

 private:
  long status_;
};

// A success answer whose body is not JSON, or lacks a key it must carry.
class ServiceAnswerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vyn_sync
