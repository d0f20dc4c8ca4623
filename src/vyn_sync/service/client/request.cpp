// One exchange of the control-interface client: token, request, answer or
// one of the three failure kinds.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>

#include "vyn_sync/http/curl_easy.hpp"
#include "vyn_sync/http/http_client.hpp"
#include "vyn_sync/service/client/client.hpp"
#include "vyn_sync/service/client/errors.hpp"
#include "vyn_sync/util/json_fields.hpp"
#include "vyn_sync/util/json_parse.hpp"
#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

using Json = SyncServiceClient::Json;

// The body as UTF-8 with every invalid byte replaced, so an error answer in
// any encoding still reaches the user as text.
std::string utf8_text(const std::string& body) {
  return nlohmann::json::parse(nlohmann::json(body).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
      .get<std::string>();
}

// "Not Found" of "404 Not Found": the answer's own phrase, or the standard one.
std::string reason_phrase(const HttpResponse& response) {
  auto text = response.status_text();
  auto blank = text.find(' ');
  return blank == std::string::npos ? "" : text.substr(blank + 1);
}

// The message of an error answer: its "error" value when the body is a JSON
// object carrying one, else the body, else the reason phrase.
std::string error_message(const HttpResponse& response) {
  auto text = utf8_text(response.body);
  auto parsed = parse_json_or_discarded(text);
  if (parsed.is_object() && parsed.contains("error")) return json_value_text(parsed["error"]);
  return text.empty() ? reason_phrase(response) : text;
}

void set_request(CurlEasy& curl, const std::string& method, const std::string& url, HttpHeaders headers,
                 const std::string* body, std::chrono::seconds timeout) {
  headers.emplace_back("Expect", "");
  curl.set_headers(headers);
  curl.set_timeouts({timeout, timeout});
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // The service listens on loopback; a proxy from the environment must not relay it.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  if (method == "GET") return;
  // Without a body nothing is sent, not even libcurl's form content type.
  if (!body) headers.emplace_back("Content-Type", "");
  curl.set_headers(headers);
  curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body ? body->c_str() : "");
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
  if (method != "POST") curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
}

ServiceConnectionError connection_error(const HttpTransportError& error) {
  auto reason = error.kind() == HttpTransportError::Kind::timeout ? ServiceConnectionError::Reason::timed_out
                                                                  : ServiceConnectionError::Reason::unreachable;
  return ServiceConnectionError(error.what(), 0, reason);
}

// Several transfers at once on one thread; every handle is taken off again
// however the run ends.
class CurlMultiGroup {
 public:
  CurlMultiGroup() : multi_(curl_multi_init()) {
    if (!multi_) throw ServiceConnectionError("libcurl could not make a multi handle");
  }
  ~CurlMultiGroup() {
    for (auto* handle : handles_) curl_multi_remove_handle(multi_, handle);
    curl_multi_cleanup(multi_);
  }
  CurlMultiGroup(const CurlMultiGroup&) = delete;
  CurlMultiGroup& operator=(const CurlMultiGroup&) = delete;

  void add(CURL* handle) {
    curl_multi_add_handle(multi_, handle);
    handles_.push_back(handle);
  }

  // Until every transfer ended (each bounded by its handle's time-outs);
  // `done` hears each handle's result.
  template <class Done>
  void run(Done done) {
    constexpr int POLL_MILLISECONDS = 100;
    int running = 0;
    do {
      curl_multi_perform(multi_, &running);
      if (running) curl_multi_poll(multi_, nullptr, 0, POLL_MILLISECONDS, nullptr);
    } while (running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg == CURLMSG_DONE) done(message->easy_handle, message->data.result);
    }
  }

 private:
  CURLM* multi_;
  std::vector<CURL*> handles_;
};

HttpResponse exchange(const std::string& method, const std::string& url, const HttpHeaders& headers,
                      const std::string* body, std::chrono::seconds timeout) {
  CurlEasy curl;
  HttpResponse response;
  set_request(curl, method, url, headers, body, timeout);
  collect_response(curl, response);
  try {
    curl.perform();
  } catch (const HttpTransportError& error) {
    throw connection_error(error);
  }
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

Json parse_answer(const HttpResponse& response) {
  try {
    return parse_ordered_json_within(response.body);
  } catch (const JsonTooDeep& error) {
    throw ServiceAnswerError(std::string("The sync service answered with invalid JSON: ") + error.what());
  } catch (const nlohmann::json::parse_error& error) {
    throw ServiceAnswerError(std::string("The sync service answered with invalid JSON: ") + error.what());
  }
}

}  // namespace

namespace {

// The token file's text; "" when there is no file. Throws when it exists but
// cannot be read, naming the file and the system's reason.
std::string read_existing_token(const std::filesystem::path& path) {
  std::error_code error;
  bool exists = std::filesystem::exists(path, error);
  // A folder this user may not enter hides the file: that is unreadable, not missing.
  if (!exists && (!error || error == std::errc::no_such_file_or_directory)) return "";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw ServiceConnectionError("Cannot read the token in " + path.string() + ": " + std::strerror(errno), 0,
                                 ServiceConnectionError::Reason::token_unreadable);
  }
  std::string text((std::istreambuf_iterator<char>(in)), {});
  return trim(text);
}

}  // namespace

std::string SyncServiceClient::_read_token() const {
  if (!create_missing_token_) return read_existing_token(token_store_.token_path());
  try {
    return token_store_.load_or_create_token();
  } catch (const std::exception& error) {
    throw ServiceConnectionError(error.what());
  }
}

Json SyncServiceClient::_request(const std::string& method, const std::string& path, const std::optional<Json>& body,
                                 int timeout_seconds) {
  auto token = _read_token();
  // Without a token the service answers 401, which the caller explains.
  HttpHeaders headers;
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  std::string body_text;
  if (body) {
    body_text = body->dump();
    headers.emplace_back("Content-Type", "application/json");
  }
  auto timeout = std::chrono::seconds(timeout_seconds > 0 ? timeout_seconds : timeout_seconds_);
  auto response = exchange(method, base_url_ + path, headers, body ? &body_text : nullptr, timeout);
  return _answer(method, path, response, token.empty());
}

std::vector<Json> SyncServiceClient::get_each(const std::vector<std::string>& paths) {
  auto token = _read_token();
  HttpHeaders headers;
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  std::vector<HttpResponse> responses(paths.size());
  std::vector<std::unique_ptr<CurlEasy>> handles;
  std::vector<CURLcode> results(paths.size(), CURLE_OK);
  CurlMultiGroup group;
  for (size_t i = 0; i < paths.size(); ++i) {
    handles.push_back(std::make_unique<CurlEasy>());
    set_request(*handles[i], "GET", base_url_ + paths[i], headers, nullptr, std::chrono::seconds(timeout_seconds_));
    collect_response(*handles[i], responses[i]);
    handles[i]->begin_transfer();
    group.add(handles[i]->get());
  }
  group.run([&](CURL* handle, CURLcode result) {
    for (size_t i = 0; i < handles.size(); ++i) {
      if (handles[i]->get() == handle) results[i] = result;
    }
  });
  std::vector<Json> answers;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (results[i] != CURLE_OK) throw connection_error(handles[i]->transport_error(results[i]));
    curl_easy_getinfo(handles[i]->get(), CURLINFO_RESPONSE_CODE, &responses[i].status);
    answers.push_back(_answer("GET", paths[i], responses[i], token.empty()));
  }
  return answers;
}

Json SyncServiceClient::_answer(const std::string& method, const std::string& path, const HttpResponse& response,
                                bool without_token) {
  if (response.status < 400) return parse_answer(response);
  if (response.status == 401 || response.status == 403) {
    logger_.error("Local IPC authorization failed: method=%s path=%s status=%s", method, path, response.status);
    throw ServiceConnectionError(
        "HTTP Error " + std::to_string(response.status) + ": " + reason_phrase(response), response.status,
        without_token ? ServiceConnectionError::Reason::token_missing : ServiceConnectionError::Reason::token_refused);
  }
  auto message = error_message(response);
  logger_.error("Local IPC request failed: method=%s path=%s status=%s detail=%s", method, path, response.status,
                message);
  throw ServiceRequestError(message, response.status);
}

}  // namespace vyn_sync
