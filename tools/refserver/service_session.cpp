#include "service_session.h"

#include "codec.h"
#include "http_io.h"
#include "tunnel.h"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

namespace refserver {
namespace {

namespace ssl = boost::asio::ssl;

constexpr std::string_view kStatusPaths[] = {"/vnr/file/v2/chksvr", "/vnr/v1/behavior/chksvr"};

std::string PathOf(std::string_view target, bool is_connect) {
  if (is_connect) return std::string(target);
  if (!target.empty() && target.front() != '/') {  // absolute form, as sent to a proxy
    size_t scheme = target.find("://");
    // The search starts behind "://" so that the two slashes of the scheme are not taken for the
    // start of the path.
    size_t slash =
        scheme == std::string_view::npos ? target.find('/') : target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  return std::string(target.substr(0, target.find('?')));
}

RecordedRequest Describe(const http::request<http::string_body>& req, uint64_t conn, bool tls) {
  RecordedRequest rec;
  rec.conn = conn;
  rec.listener = tls ? "tls" : "plain";
  rec.time_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  rec.method = std::string(req.method_string());
  rec.target = std::string(req.target());
  rec.path = PathOf(req.target(), req.method() == http::verb::connect);
  // Beast packs the version into one integer, major times ten plus minor, so 11 becomes "1.1".
  rec.version = std::to_string(req.version() / 10) + "." + std::to_string(req.version() % 10);
  for (const auto& field : req) {
    rec.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    if (IEquals(field.name_string(), "X-OZ-Compression-Type") && IEquals(field.value(), "zlib")) {
      rec.compressed = true;
    }
  }
  // This is the size as received; after a successful inflate, rec.body is larger or smaller than
  // it.
  rec.body_size = req.body().size();
  // If inflating fails, the raw bytes are recorded instead and inflate_ok is not set, so a log
  // reader can tell the two cases apart by that flag together with compressed.
  if (rec.compressed && InflateZlib(req.body(), rec.body)) {
    rec.inflate_ok = true;
  } else {
    rec.body = req.body();
  }
  return rec;
}

// Used when no rule matches. The status paths get the body "ok", other requests a fixed text, and
// CONNECT no body, since success there leads to a tunnel.
Rule BuiltInAnswer(const RecordedRequest& rec) {
  Rule answer;
  answer.has_body = true;
  if (rec.method == "CONNECT") {
    answer.has_body = false;
  } else if (std::find(std::begin(kStatusPaths), std::end(kStatusPaths), rec.path) !=
             std::end(kStatusPaths)) {
    answer.body = "ok";
  } else {
    answer.body = "refserver answer";
  }
  return answer;
}

// A rule's own reason wins; a status that Beast has no text for falls back to "Status", so the
// reason is not left empty.
std::string ReasonFor(const Rule& r) {
  if (!r.reason.empty()) return r.reason;
  std::string_view text = http::obsolete_reason(static_cast<http::status>(r.status));
  return text.empty() ? std::string("Status") : std::string(text);
}

// Rule headers are whole "Name: value" lines. The colon must follow the name directly, so
// "Content-Type-X: 1" does not count as Content-Type.
bool HasHeader(const Rule& r, std::string_view name) {
  for (const auto& h : r.headers) {
    if (IStartsWith(h, name) && h.size() > name.size() && h[name.size()] == ':') return true;
  }
  return false;
}

// The status line and headers; `length` is the body's size, -1 for chunked encoding, or -2 for
// neither (the end of the connection ends the body).
std::string Head(const Rule& answer, bool gzip, bool bodiless, long long length, bool keep_alive) {
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + ReasonFor(answer) + "\r\n";
  head += "Server: refserver\r\n";
  if (!answer.cache_control.empty()) head += "Cache-Control: " + answer.cache_control + "\r\n";
  if (gzip) head += "Content-Encoding: gzip\r\n";
  if (!bodiless && !HasHeader(answer, "Content-Type"))
    head += "Content-Type: application/octet-stream\r\n";
  for (const auto& h : answer.headers) head += h + "\r\n";
  if (!bodiless && length != -2) {
    head += length < 0 ? std::string("Transfer-Encoding: chunked\r\n")
                       : "Content-Length: " + std::to_string(length) + "\r\n";
  }
  head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return head;
}

template <class Stream>
bool WriteChunk(Stream& stream, std::string_view bytes) {
  // A chunk of size zero marks the end of a chunked body. An empty piece is therefore skipped, or
  // the client would stop reading too early; the compressor may well yield no output for a piece.
  if (bytes.empty()) return true;
  char size_line[24];
  // Chunk sizes are hexadecimal: a full piece of 262144 bytes is announced as "40000".
  std::snprintf(size_line, sizeof(size_line), "%zx\r\n", bytes.size());
  return WriteAll(stream, size_line) && WriteAll(stream, bytes) && WriteAll(stream, "\r\n");
}

// A generated body, never held whole: `stream_size` bytes 'x' (Content-Length, or chunked), or
// a gzip stream of `gzip_bomb` zero bytes (chunked), deflated piece by piece as it is sent.
template <class Stream>
bool WriteGenerated(Stream& stream, const Rule& answer, bool head_request, bool keep_alive) {
  // When a rule sets both sizes, gzip_bomb wins and stream_size is ignored. The compressed size is
  // not known in advance, so this form has to be chunked.
  const bool bomb = answer.gzip_bomb > 0;
  const bool chunked = bomb || answer.chunked;
  const long long length = chunked ? -1 : static_cast<long long>(answer.stream_size);
  if (!WriteAll(stream, Head(answer, bomb, false, length, keep_alive))) return false;
  if (head_request) return true;
  constexpr size_t kPiece = 256 << 10;
  const std::string piece(kPiece, bomb ? '\0' : 'x');
  if (!bomb) {
    for (uint64_t left = answer.stream_size; left > 0;) {
      // The last piece takes the rest: a stream_size of 600000 goes out as 262144, 262144 and
      // 75712 bytes.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kPiece));
      std::string_view bytes(piece.data(), n);
      if (!(chunked ? WriteChunk(stream, bytes) : WriteAll(stream, bytes))) return false;
      left -= n;
    }
    return !chunked || WriteAll(stream, "0\r\n\r\n");
  }
  GzipStream gzip;
  std::string out;
  for (uint64_t left = answer.gzip_bomb; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kPiece));
    left -= n;
    // left was reduced just before, so left == 0 is true for the last piece alone and tells the
    // compressor to finish the stream.
    if (!gzip.Deflate(std::string_view(piece.data(), n), left == 0, out) ||
        !WriteChunk(stream, out))
      return false;
  }
  return WriteAll(stream, "0\r\n\r\n");
}

// Writes the answer; false when the connection has to end (write error or a cut body).
template <class Stream>
bool WriteAnswer(Stream& stream, const Rule& answer, bool head_request, bool keep_alive) {
  if (answer.stream_size > 0 || answer.gzip_bomb > 0)
    return WriteGenerated(stream, answer, head_request, keep_alive);
  std::string body = answer.gzip ? GzipCompress(answer.body) : answer.body;
  if (answer.cut_body >= 0 && static_cast<size_t>(answer.cut_body) < body.size())
    body.resize(static_cast<size_t>(answer.cut_body));
  bool bodiless = answer.status < 200 || answer.status == 204 || answer.status == 304;
  const long long length = answer.unframed  ? -2
                           : answer.chunked ? -1
                                            : static_cast<long long>(body.size());
  const std::string head = Head(answer, answer.gzip, bodiless, length, keep_alive);
  if (!WriteAll(stream, head)) return false;
  if (bodiless || head_request) return answer.close != CloseMode::kMidBody;

  size_t limit = body.size();
  if (answer.close == CloseMode::kMidBody) {
    limit = answer.close_after_bytes >= 0 ? std::min<size_t>(answer.close_after_bytes, body.size())
                                          : body.size() / 2;
  }
  size_t piece = answer.trickle_bytes ? answer.trickle_bytes : std::max<size_t>(limit, 1);
  for (size_t sent = 0; sent < limit;) {
    size_t n = std::min(piece, limit - sent);
    if (answer.trickle_bytes && answer.trickle_ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(answer.trickle_ms));
    }
    const std::string_view bytes = std::string_view(body).substr(sent, n);
    if (!(answer.chunked ? WriteChunk(stream, bytes) : WriteAll(stream, bytes))) return false;
    sent += n;
  }
  if (answer.close == CloseMode::kMidBody) return false;
  if (answer.chunked && !WriteAll(stream, "0\r\n\r\n")) return false;
  return true;
}

// Splits "host:port" or "[v6]:port".
bool SplitHostPort(std::string_view target, std::string& host, std::string& port) {
  // The last colon is the separator, since an IPv6 address has colons of its own: "[::1]:443"
  // gives "::1" and "443".
  size_t colon = target.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == target.size()) return false;
  host = std::string(target.substr(0, colon));
  port = std::string(target.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return !host.empty();
}

// Connects to a CONNECT target; only loopback addresses are allowed. Returns the status to answer.
int ConnectTarget(std::string_view target, tcp::socket& out) {
  std::string host, port;
  if (!SplitHostPort(target, host, port)) return 400;
  tcp::resolver resolver(out.get_executor());
  beast::error_code ec;
  auto results = resolver.resolve(host, port, ec);
  if (ec) return 502;
  bool any_loopback = false;
  for (const auto& entry : results) {
    // The check is made on the resolved address, and that same endpoint is connected to, so a host
    // name cannot lead elsewhere. The result is 403 if no address is loopback, and 502 if there
    // were some but none accepted.
    if (!entry.endpoint().address().is_loopback()) continue;
    any_loopback = true;
    // Each attempt starts from a closed socket; connect then opens it anew for the address family
    // of this entry.
    out.close(ec);
    out.connect(entry.endpoint(), ec);
    if (!ec) return 200;
  }
  return any_loopback ? 502 : 403;
}

void CloseNotify(tcp::socket&) {}
// Sends close_notify through the stream (so it reaches the wire) and waits, at most two
// seconds, for the client's own.
void CloseNotify(ssl::stream<tcp::socket>& stream) {
  timeval wait{};
  wait.tv_sec = 2;
  setsockopt(stream.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  beast::error_code ec;
  stream.shutdown(ec);
}

template <class Stream>
void Serve(Stream& stream, tcp::socket& raw, bool tls, ServerState& state, ConnectionInfo& conn) {
  beast::flat_buffer buffer;
  for (;;) {
    conn.idle = true;
    http::request_parser<http::string_body> parser;
    bool got = ReadRequest(stream, buffer, parser);
    conn.idle = false;
    if (!got) return;
    http::request<http::string_body> req = parser.release();
    RecordedRequest rec = Describe(req, conn.id, tls);
    std::optional<Rule> rule = state.rules.Take(rec.method, rec.path);
    Rule answer = rule ? *rule : BuiltInAnswer(rec);
    rec.rule = rule ? rule->id : 0;
    if (!answer.redirect.empty()) {
      answer.headers.push_back("Location: " +
                               (answer.redirect == "self" ? rec.target : answer.redirect));
    }

    bool tunnel = false;
    tcp::socket target(raw.get_executor());
    if (req.method() == http::verb::connect && answer.status / 100 == 2 &&
        answer.close != CloseMode::kBefore) {
      int status = tls ? 501 : ConnectTarget(rec.target, target);
      tunnel = status == 200;
      if (!tunnel) {
        answer = Rule();
        answer.status = status;
        answer.close = CloseMode::kAfter;
      }
    }
    rec.status = answer.close == CloseMode::kBefore ? 0 : answer.status;
    if (state.verbose)
      std::cerr << "refserver: conn " << conn.id << " " << rec.method << " " << rec.target << " -> "
                << rec.status << std::endl;
    state.log.Add(std::move(rec));

    if (answer.delay_ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(answer.delay_ms));
    if (answer.close == CloseMode::kBefore) return;
    if (tunnel) {
      std::string head =
          "HTTP/1.1 " + std::to_string(answer.status) + " Connection established\r\n";
      for (const auto& h : answer.headers) head += h + "\r\n";
      head += "\r\n";
      if (!WriteAll(stream, head)) return;
      std::string pending = beast::buffers_to_string(buffer.data());
      RunTunnel(raw.native_handle(), target.native_handle(), pending);
      return;
    }
    bool keep = req.keep_alive() && answer.close == CloseMode::kNone && !answer.unframed;
    if (!WriteAnswer(stream, answer, req.method() == http::verb::head, keep)) return;
    if (!keep) {
      if (answer.close_notify) CloseNotify(stream);
      beast::error_code ec;
      raw.shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
  }
}

}  // namespace

void ServePlain(tcp::socket socket, ServerState& state) {
  beast::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  auto conn = state.connections.Open(socket.native_handle(), false);
  Serve(socket, socket, false, state, *conn);
  state.connections.Close(conn->id);
}

void ServeTls(tcp::socket socket, ssl::context& context, ServerState& state) {
  beast::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  auto conn = state.connections.Open(socket.native_handle(), true);
  {
    // The stream takes over the socket, which is why the handle was registered before the move.
    // The inner block keeps the stream alive until the connection has been unregistered, also
    // after a failed handshake.
    ssl::stream<tcp::socket> stream(std::move(socket), context);
    stream.handshake(ssl::stream_base::server, ec);
    if (!ec) Serve(stream, stream.next_layer(), true, state, *conn);
    state.connections.Close(conn->id);
  }
}

}  // namespace refserver
