/*
 * Feeds hand-built requests straight into IpcRequestHandler and compares the status and JSON text
 * that come back, with no socket involved. fake_routes supplies operations whose answers reveal
 * which route ran, and request_of turns a table row into an IpcRequest for handle or
 * answers_at_once. The rows also pin the order of the checks: the method first, then the token,
 * then the route or the body. Separate tests cover the query string that reaches a route and the
 * requests that answers_at_once picks out.
 */
#include <gtest/gtest.h>

#include "vyn_sync/service/control/request_handler.hpp"
#include "vyn_sync/util/errors.hpp"

namespace vyn_sync {
namespace {

const std::string TOKEN = "k3Y-_token0123456789abcdefghijklmnopqrstuvw";  // 43 URL-safe characters
// Built from TOKEN during static initialization, so it must stay below it: within one source file
// such constants are initialized in the order they are written.
const std::string BEARER = "Bearer " + TOKEN;

// A small route table that shows what the handler did: which table answered
// and whether the body was read.
IpcRouteTable fake_routes() {
  IpcRouteTable routes;
  routes.get["/status"] = [](RequestBody&) { return json_response({{"route", "status"}}, 200); };
  // The return type is spelled out because a lambda that only throws would otherwise be deduced to
  // return void. InvalidArgument is expected to become a 400 that carries its message.
  routes.get["/invalid"] = [](RequestBody&) -> IpcResponse { throw InvalidArgument("project_id is required"); };
  // Any exception type other than InvalidArgument would do here; the table expects a 500 with the
  // text of what().
  routes.get["/failing"] = [](RequestBody&) -> IpcResponse { throw std::runtime_error("Database is locked"); };
  // Leaves its body argument untouched, so a request with broken JSON still gets 202 from this
  // route.
  routes.post_control["/control"] = [](RequestBody&) { return json_response({{"route", "control"}}, 202); };
  // Echoes the parsed body, which makes visible what the handler read: a body taken as empty comes
  // back as {}.
  routes.post_project["/projects/echo"] = [](RequestBody& body) {
    return json_response(nlohmann::ordered_json(body.json()));
  };
  routes.put["/echo"] = [](RequestBody& body) { return json_response(nlohmann::ordered_json(body.json())); };
  return routes;
}

// One request and its expected answer. Rows are filled by position, so a new or moved field means
// changing each initializer in both tests that use it.
struct Case {
  std::string name;
  std::string method;
  std::string target;
  std::optional<std::string> authorization;
  std::optional<std::string> content_length;  // nullopt: the header is absent
  std::string body;
  int status;
  std::string answer;  // the JSON text of the answer
};

// Puts the given number of nested arrays inside one object: nested_arrays(2) gives {"a": [[]]}.
std::string nested_arrays(size_t depth) { return "{\"a\": " + std::string(depth, '[') + std::string(depth, ']') + "}"; }

IpcRequest request_of(const Case& c) {
  IpcRequest request{.method = c.method, .target = c.target, .headers = {}, .body = c.body};
  // The name is lower case here and "Authorization" in the query test, and both must be accepted,
  // so the lookup of this header has to ignore case.
  if (c.authorization) request.headers.emplace_back("authorization", *c.authorization);
  // The stated length is sent as given, even when it disagrees with the body, so that rows can
  // test a wrong one.
  if (c.content_length) request.headers.emplace_back("Content-Length", *c.content_length);
  return request;
}

// Counts bytes, not characters, as Content-Length does.
std::string length_of(const std::string& body) { return std::to_string(body.size()); }

TEST(IpcRequestHandler, AnswersEachRequestWithItsStatusAndBody) {
  // Cut off before the value. It is sent with its true length, so the refusal comes from the
  // parser and not from the length check.
  const std::string bad_json = "{\"project_id\": ";
  const std::string deep = nested_arrays(100'000);
  // The byte 0xff never occurs in valid UTF-8. The escape ends at the following backslash; a hex
  // digit placed there would be swallowed into it.
  const std::string not_utf8 = "{\"a\": \"\xff\"}";
  // The limit counts the arrays inside the outer object: MAX_REQUEST_JSON_DEPTH of them pass and
  // one more is refused, although the object itself adds a level of its own.
  const std::string deepest_allowed = nested_arrays(MAX_REQUEST_JSON_DEPTH);
  const std::string too_deep = nested_arrays(MAX_REQUEST_JSON_DEPTH + 1);
  // Paths lose their query, fragment and trailing slashes before the lookup, so
  // "/status/?verbose=1#top" finds "/status", and an empty path is reported as "/". An unknown
  // POST path reads the body before it answers, so bad JSON gives 400 and "{}" gives 404, while an
  // unknown PUT path gives 404 without reading. A Content-Length of 10 with a 2-byte body is
  // refused, but a missing, zero or negative one means an empty body.
  const Case cases[] = {
      {"plain", "GET", "/status", BEARER, std::nullopt, "", 200, R"({"route":"status"})"},
      {"trailing slashes", "GET", "/status//", BEARER, std::nullopt, "", 200, R"({"route":"status"})"},
      {"query and fragment", "GET", "/status/?verbose=1#top", BEARER, std::nullopt, "", 200, R"({"route":"status"})"},
      {"absolute-form target", "GET", "http://127.0.0.1:18765/status?x=1", BEARER, std::nullopt, "", 200,
       R"({"route":"status"})"},
      {"absolute-form target without a path", "GET", "HTTP://127.0.0.1:18765", BEARER, std::nullopt, "", 404,
       R"({"error":"Unknown endpoint: GET /"})"},
      {"token with blanks around", "GET", "/status", "Bearer  " + TOKEN + " ", std::nullopt, "", 200,
       R"({"route":"status"})"},
      {"lower-case scheme", "GET", "/status", "bearer " + TOKEN, std::nullopt, "", 401, R"({"error":"Unauthorized"})"},
      {"other scheme", "GET", "/status", "Basic " + TOKEN, std::nullopt, "", 401, R"({"error":"Unauthorized"})"},
      {"no header", "GET", "/status", std::nullopt, std::nullopt, "", 401, R"({"error":"Unauthorized"})"},
      {"token cut short", "GET", "/status", BEARER.substr(0, BEARER.size() - 1), std::nullopt, "", 401,
       R"({"error":"Unauthorized"})"},
      {"token with extra character", "GET", "/status", BEARER + "x", std::nullopt, "", 401,
       R"({"error":"Unauthorized"})"},
      {"empty token", "GET", "/status", "Bearer ", std::nullopt, "", 401, R"({"error":"Unauthorized"})"},
      {"unknown path without token", "GET", "/nope", std::nullopt, std::nullopt, "", 401,
       R"({"error":"Unauthorized"})"},
      {"unknown path", "GET", "/nope/", BEARER, std::nullopt, "", 404, R"({"error":"Unknown endpoint: GET /nope"})"},
      {"empty path", "GET", "?x", BEARER, std::nullopt, "", 404, R"({"error":"Unknown endpoint: GET /"})"},
      {"method not served, before the token check", "DELETE", "/status", std::nullopt, std::nullopt, "", 501,
       R"({"error":"Unsupported method"})"},
      {"unknown POST path with a bad body", "POST", "/nope", BEARER, length_of(bad_json), bad_json, 400,
       R"({"error":"Invalid JSON request body"})"},
      {"unknown POST path with a good body", "POST", "/nope", BEARER, "2", "{}", 404,
       R"({"error":"Unknown endpoint: POST /nope"})"},
      {"control route does not read the body", "POST", "/control", BEARER, length_of(bad_json), bad_json, 202,
       R"({"route":"control"})"},
      {"unknown PUT path does not read the body", "PUT", "/nope", BEARER, length_of(bad_json), bad_json, 404,
       R"({"error":"Unknown endpoint: PUT /nope"})"},
      {"project route reads the body", "POST", "/projects/echo", BEARER, "19", R"({"project_id": "p"})", 200,
       R"({"project_id":"p"})"},
      {"body not an object", "POST", "/projects/echo", BEARER, "3", "[1]", 400,
       R"({"error":"JSON request body must be an object"})"},
      {"body not UTF-8", "PUT", "/echo", BEARER, length_of(not_utf8), not_utf8, 400,
       R"({"error":"Request body is not valid UTF-8"})"},
      {"nesting 100,000 deep", "PUT", "/echo", BEARER, length_of(deep), deep, 400,
       R"({"error":"JSON request body is nested too deeply"})"},
      {"nesting one level too deep", "PUT", "/echo", BEARER, length_of(too_deep), too_deep, 400,
       R"({"error":"JSON request body is nested too deeply"})"},
      {"Content-Length not a number", "PUT", "/echo", BEARER, "12abc", "{}", 400,
       R"({"error":"Invalid Content-Length header"})"},
      {"Content-Length beyond the body", "PUT", "/echo", BEARER, "10", "{}", 400,
       R"({"error":"Request body is shorter than its Content-Length"})"},
      {"no Content-Length reads as empty", "PUT", "/echo", BEARER, std::nullopt, "garbage", 200, "{}"},
      {"zero Content-Length reads as empty", "PUT", "/echo", BEARER, "0", "garbage", 200, "{}"},
      {"negative Content-Length reads as empty", "PUT", "/echo", BEARER, "-5", "garbage", 200, "{}"},
      {"invalid input from the operation", "GET", "/invalid", BEARER, std::nullopt, "", 400,
       R"({"error":"project_id is required"})"},
      {"other failure of the operation", "GET", "/failing", BEARER, std::nullopt, "", 500,
       R"({"error":"Database is locked"})"},
  };
  // A single handler serves all rows, so a refused or failed request must leave nothing behind
  // that changes the next answer.
  IpcRequestHandler handler(TOKEN, fake_routes(), Logger("ipc-handler-test"));
  for (const auto& c : cases) {
    IpcResponse response = handler.handle(request_of(c));
    EXPECT_EQ(response.status, c.status) << c.name;
    // Compares compact text, so the order of keys and the absence of spaces count as well as the
    // values.
    EXPECT_EQ(response.body.dump(), c.answer) << c.name;
  }
  // Kept out of the table because the echoed answer would be as long as the input; the status
  // alone shows that the depth was accepted.
  Case deepest{"deepest allowed", "PUT", "/echo", BEARER, length_of(deepest_allowed), deepest_allowed, 200, ""};
  EXPECT_EQ(handler.handle(request_of(deepest)).status, 200);
}

TEST(IpcRequestHandler, RoutesReadTheQueryOfTheirTarget) {
  struct QueryCase {
    std::string target;
    std::string query;
    std::optional<std::string> since;
  };
  // A bare "since" and "since=" both give an empty value, which differs from nullopt for a missing
  // key. "sincere=1" guards against matching a key by its prefix.
  const QueryCase cases[] = {
      {"/events?since=12&timeout=0", "since=12&timeout=0", "12"},
      {"/events?timeout=5&since=7#top", "timeout=5&since=7", "7"},
      {"/events?since", "since", ""},
      {"/events?sincere=1&since=", "sincere=1&since=", ""},
      {"/events?x=1", "x=1", std::nullopt},
      {"/events", "", std::nullopt},
      {"/events#a?since=1", "", std::nullopt},  // after the fragment mark: no query
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request_query(c.target), c.query) << c.target;
    EXPECT_EQ(query_value(request_query(c.target), "since"), c.since) << c.target;
  }
  IpcRouteTable routes;
  routes.get["/events"] = [](RequestBody& body) { return json_response({{"query", body.query()}}); };
  IpcRequestHandler handler(TOKEN, routes, Logger());
  // The trailing slash is dropped to find "/events", yet the query still has to reach the route
  // through body.query().
  IpcRequest request{.method = "GET", .target = "/events/?since=3", .headers = {{"Authorization", BEARER}}, .body = ""};
  EXPECT_EQ(handler.handle(request).body.dump(), R"({"query":"since=3"})");
}

TEST(IpcRequestHandler, AnswersAtOnceOnlyRefusalsAndMemoryOnlyRoutes) {
  IpcRouteTable routes = fake_routes();
  // Entries use the same path form as the keys of routes.get, so "/status/?x=1" must be reduced to
  // "/status" before it is looked up here.
  routes.memory_only_get.insert("/status");
  IpcRequestHandler handler(TOKEN, std::move(routes), Logger("ipc-handler-test"));
  // Each row holds method, target, authorization and the expected result. "/failing" is a GET
  // route outside the memory-only set, so it is false, and so is POST "/status", although
  // "/status" is memory-only for GET.
  const std::tuple<std::string, std::string, std::optional<std::string>, bool> cases[] = {
      {"GET", "/status/?x=1", BEARER, true}, {"GET", "/status", std::nullopt, true},  // 401 without the token
      {"DELETE", "/status", BEARER, true},                                            // 501
      {"GET", "/failing", BEARER, false},    {"POST", "/status", BEARER, false},     {"PUT", "/echo", BEARER, false},
  };
  for (const auto& [method, target, authorization, at_once] : cases) {
    // The status and answer are placeholders, since this test asks about the request without
    // handling it.
    Case c{"", method, target, authorization, std::nullopt, "", 0, ""};
    EXPECT_EQ(handler.answers_at_once(request_of(c)), at_once) << method << " " << target;
  }
}

}  // namespace
}  // namespace vyn_sync
