// Byte helpers of the reference server: zlib/gzip, hex and JSON text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace refserver {

// Inflates a zlib stream (RFC 1950). False when the input is not a complete, valid stream.
bool InflateZlib(std::string_view in, std::string& out);

// Compresses into the gzip format (RFC 1952) for answers sent with "Content-Encoding: gzip".
std::string GzipCompress(std::string_view in);

// A gzip stream made piece by piece, for bodies too large to hold.
class GzipStream {
 public:
  GzipStream();
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;
  // Compresses `in` into `out` (replacing its content); `last` ends the stream.
  bool Deflate(std::string_view in, bool last, std::string& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string HexEncode(std::string_view in);
// False on odd length or a non-hex digit.
bool HexDecode(std::string_view in, std::string& out);

// The text between the quotes of a JSON string.
std::string JsonEscape(std::string_view in);

bool IEquals(std::string_view a, std::string_view b);
bool IStartsWith(std::string_view text, std::string_view prefix);

}  // namespace refserver
