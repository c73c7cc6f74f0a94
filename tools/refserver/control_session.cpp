/*
 * Serves the control connection: it reads requests in a loop, maps each path to an action on the
 * shared ServerState and writes a plain-text reply. Handle picks the action and returns a Reply,
 * which ServeControl turns into an HTTP response. The rules, log and connection registry do their
 * own locking, so this code takes no lock.
 */
#include "control_session.h"

#include "http_io.h"

#include <charconv>
#include <map>

namespace refserver {
namespace {

// Splits "?since=5&format=text" into two entries. Nothing is percent-decoded, a key without '='
// gets an empty value, and the last of several equal keys wins.
std::map<std::string, std::string> QueryParams(std::string_view target) {
  std::map<std::string, std::string> params;
  size_t q = target.find('?');
  if (q == std::string_view::npos) return params;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    size_t eq = pair.find('=');
    params[std::string(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
  }
  return params;
}

struct Reply {
  int status = 200;
  std::string body;
};

Reply Requests(std::string_view target, ServerState& state) {
  auto params = QueryParams(target);
  uint64_t since = 0;
  if (auto it = params.find("since"); it != params.end()) {
    // A missing or non-numeric value leaves `since` at 0, which selects every record because
    // sequence numbers start at 1.
    std::from_chars(it->second.data(), it->second.data() + it->second.size(), since);
  }
  bool text = params["format"] == "text";
  Reply reply;
  for (const auto& r : state.log.Since(since))
    reply.body += text ? ToTextBlock(r) : ToJsonLine(r) + "\n";
  return reply;
}

// Only the path decides; the HTTP method is not checked.
Reply Handle(const http::request<http::string_body>& req, ServerState& state) {
  std::string_view target = req.target();
  std::string_view path = target.substr(0, target.find('?'));
  if (path == "/__control/health") return {200, "ok\n"};
  if (path == "/__control/rules" || path == "/__control/script") {
    std::vector<Rule> rules;
    std::string error;
    // Rules are added only after the whole body has parsed, so a bad line leaves the rule book as
    // it was.
    if (!ParseRules(req.body(), rules, error)) return {400, error + "\n"};
    // Taken before the move below empties the vector.
    size_t n = rules.size();
    state.rules.Add(std::move(rules));
    return {200, "added " + std::to_string(n) + "\n"};
  }
  // Open connections and their counters survive a reset, and so do the running rule ids and
  // sequence numbers.
  if (path == "/__control/reset") {
    state.rules.Clear();
    state.log.Clear();
    return {200, "ok\n"};
  }
  if (path == "/__control/clear-rules") {
    state.rules.Clear();
    return {200, "ok\n"};
  }
  if (path == "/__control/clear-requests") {
    state.log.Clear();
    return {200, "ok\n"};
  }
  if (path == "/__control/requests") return Requests(target, state);
  if (path == "/__control/drop-idle")
    return {200, "dropped " + std::to_string(state.connections.DropIdle()) + "\n"};
  if (path == "/__control/connections") {
    return {200, "accepted=" + std::to_string(state.connections.accepted()) +
                     "\nopen=" + std::to_string(state.connections.open()) +
                     "\naccepted_tls=" + std::to_string(state.connections.accepted(true)) +
                     "\naccepted_plain=" + std::to_string(state.connections.accepted(false)) +
                     "\n"};
  }
  return {404, "unknown control path\n"};
}

}  // namespace

void ServeControl(tcp::socket socket, ServerState& state) {
  // Lives outside the loop because a read may already have fetched the start of the next request;
  // a fresh buffer would lose those bytes.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    if (!ReadRequest(socket, buffer, parser)) break;
    http::request<http::string_body> req = parser.release();
    Reply reply = Handle(req, state);
    http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
    res.set(http::field::server, "refserver");
    res.set(http::field::content_type, "text/plain");
    res.body() = std::move(reply.body);
    res.keep_alive(req.keep_alive());
    // Sets Content-Length from the body, so it must follow the body assignment; a client on a kept
    // connection needs it to find the end of the reply.
    res.prepare_payload();
    beast::error_code ec;
    http::write(socket, res, ec);
    if (ec || !res.keep_alive()) break;
  }
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace refserver
