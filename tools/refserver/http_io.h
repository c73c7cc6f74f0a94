// Reading requests and writing raw bytes, shared by the service and control sessions.
#pragma once

#include "codec.h"

// Beast is included only through this header, so every file sees the same string_view.
#define BOOST_BEAST_USE_STD_STRING_VIEW
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <string_view>

namespace refserver {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

constexpr size_t kBodyLimit = 256u << 20;

template <class Stream>
bool WriteAll(Stream& stream, std::string_view bytes) {
  beast::error_code ec;
  boost::asio::write(stream, boost::asio::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

// Reads one whole request; answers "100 Continue" first when the client waits for it.
template <class Stream>
bool ReadRequest(Stream& stream, beast::flat_buffer& buffer,
                 http::request_parser<http::string_body>& parser) {
  parser.body_limit(kBodyLimit);
  parser.header_limit(1u << 20);
  beast::error_code ec;
  http::read_header(stream, buffer, parser, ec);
  if (ec) return false;
  if (!parser.is_done()) {
    if (IEquals(parser.get()[http::field::expect], "100-continue") &&
        !WriteAll(stream, "HTTP/1.1 100 Continue\r\n\r\n")) {
      return false;
    }
    http::read(stream, buffer, parser, ec);
    if (ec) return false;
  }
  return true;
}

}  // namespace refserver
