/*
 * Builds and runs single POST requests with libcurl and gathers each answer into an HttpResponse.
 * The form and JSON helpers encode their body and pass it to http_post, which prepares a fresh
 * handle, attaches the response as callback target, performs the transfer and then reads the
 * status. Header lines and body pieces arrive through callbacks during the transfer. The handle
 * holds bare pointers to the request body and the response, so both must stay in place until it
 * has ended.
 */
#include "vyn_sync/http/http_client.hpp"

#include <map>
#include <memory>

#include "vyn_sync/util/text.hpp"

namespace vyn_sync {

namespace {

// Returning less than was handed over makes libcurl end the transfer.
size_t collect_body(char* data, size_t size, size_t count, void* target) {
  auto& response = *static_cast<HttpResponse*>(target);
  // Compares with the room left, since adding the piece to the size held could wrap around under a
  // very large limit. With a limit of 100 and 90 bytes held, a piece of 10 fits and one of 11 is
  // refused whole.
  if (size * count > response.max_body_bytes - response.body.size()) {
    response.body_over_limit = true;
    return 0;
  }
  response.body.append(data, size * count);
  return size * count;
}

// Every status line (a 100 Continue, then the final one) starts the headers afresh.
void read_status_line(const std::string& line, HttpResponse& response) {
  response.headers.clear();
  auto first_blank = line.find(' ');
  // In "HTTP/1.1 404 Not Found" the blanks are at 8 and 12, so the reason is the text from 13 on.
  // A line without a second blank leaves the reason empty.
  auto second_blank = first_blank == std::string::npos ? std::string::npos : line.find(' ', first_blank + 1);
  response.reason = second_blank == std::string::npos ? "" : trim(line.substr(second_blank + 1));
}

size_t collect_header(char* data, size_t size, size_t count, void* target) {
  add_response_header_line(*static_cast<HttpResponse*>(target), std::string_view(data, size * count));
  return size * count;
}

std::string standard_reason(long status) {
  static const std::map<long, std::string> REASONS = {
      {400, "Bad Request"}, {401, "Unauthorized"},        {403, "Forbidden"},
      {404, "Not Found"},   {405, "Method Not Allowed"},  {408, "Request Timeout"},
      {409, "Conflict"},    {429, "Too Many Requests"},   {500, "Internal Server Error"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
  auto found = REASONS.find(status);
  return found == REASONS.end() ? "" : found->second;
}

}  // namespace

void add_response_header_line(HttpResponse& response, std::string_view text) {
  std::string line(text);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  if (line.rfind("HTTP/", 0) == 0) {
    read_status_line(line, response);
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    // Splits at the first colon, so "X-Time: 10:30" keeps "10:30" as its value. Repeated names are
    // all kept in order of arrival, and the blank line that ends the headers has no colon and is
    // dropped.
    response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
}

void collect_response(CurlEasy& curl, HttpResponse& response) {
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &response);
}

void set_post_request(CurlEasy& curl, const std::string& url, const HttpHeaders& headers, const std::string& body,
                      const HttpTimeouts& timeouts) {
  auto all_headers = headers;
  all_headers.emplace_back("Expect", "");  // no 100-continue round trip for small bodies
  curl.set_headers(all_headers);
  curl.set_timeouts(timeouts);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
  // Without a size libcurl would measure the body with strlen and cut it at its first zero byte.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  std::optional<std::string> value;
  for (const auto& [key, text] : headers) {
    // Goes on after a match so that the last one wins. A header present with an empty value gives
    // an empty string, an absent one nullopt.
    if (iequals(key, name)) value = text;
  }
  return value;
}

std::string HttpResponse::status_text() const {
  // With no reason received, 404 gives "404 Not Found", while a status outside the table, such as
  // 299, gives just "299".
  auto phrase = reason.empty() ? standard_reason(status) : reason;
  return phrase.empty() ? std::to_string(status) : std::to_string(status) + " " + phrase;
}

std::string form_urlencode(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // libcurl allocates the escaped text, so curl_free must release it.
    std::unique_ptr<char, decltype(&curl_free)> key(
        curl_easy_escape(nullptr, name.data(), static_cast<int>(name.size())), curl_free);
    std::unique_ptr<char, decltype(&curl_free)> text(
        curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size())), curl_free);
    // Each field adds at least "=", so only the first one finds the output empty.
    if (!out.empty()) out += '&';
    out += std::string(key.get()) + "=" + text.get();
  }
  return out;
}

HttpResponse http_post(const std::string& url, const HttpHeaders& headers, const std::string& body,
                       const HttpTimeouts& timeouts) {
  CurlEasy curl;
  HttpResponse response;
  set_post_request(curl, url, headers, body, timeouts);
  collect_response(curl, response);
  curl.perform();
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

HttpResponse http_post_form(const std::string& url, const FormFields& fields, const HttpTimeouts& timeouts) {
  return http_post(url, {{"Content-Type", "application/x-www-form-urlencoded"}}, form_urlencode(fields), timeouts);
}

HttpResponse http_post_json(const std::string& url, const nlohmann::json& body, const HttpHeaders& extra_headers,
                            const std::string& content_type, const HttpTimeouts& timeouts) {
  HttpHeaders headers{{"Content-Type", content_type}};
  // Nothing removes duplicates: a Content-Type among the extra headers would join the first one in
  // the list.
  headers.insert(headers.end(), extra_headers.begin(), extra_headers.end());
  // dump() throws on text that is not valid UTF-8, before a request is made.
  return http_post(url, headers, body.dump(), timeouts);
}

}  // namespace vyn_sync
