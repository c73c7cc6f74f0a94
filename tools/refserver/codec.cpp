/*
 * Converts bytes between wire and text forms for the rest of the server: zlib and gzip streams,
 * hex, JSON string text and ASCII case-insensitive comparison. The one-shot functions keep nothing
 * between calls, while GzipStream carries its zlib state from one Deflate call to the next until a
 * call with `last` ends the stream. Functions with an `out` parameter clear it first and report
 * failure through their result.
 */
#include "codec.h"

#include <zlib.h>

#include <cctype>
#include <cstdio>

namespace refserver {

bool InflateZlib(std::string_view in, std::string& out) {
  out.clear();
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char chunk[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof(chunk);
    rc = inflate(&zs, Z_NO_FLUSH);
    // Z_BUF_ERROR also ends here, which is how empty input fails: inflate can make no progress on
    // zero bytes.
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(chunk, sizeof(chunk) - zs.avail_out);
    // A full chunk may mean that more output is pending even with no input left, so only a partly
    // filled chunk proves that the input ran out early.
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) break;  // truncated input
  }
  inflateEnd(&zs);
  // Bytes left after the end of the stream count as an error too. On failure `out` may still hold
  // what was inflated so far.
  return rc == Z_STREAM_END && zs.avail_in == 0;
}

std::string GzipCompress(std::string_view in) {
  z_stream zs{};
  // In the window bits, 15 selects the 32 KB window and the added 16 asks for a gzip header and
  // trailer instead of zlib ones.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return {};
  // deflateBound gives the worst-case size, so the single Z_FINISH call below can complete without
  // a loop; the resize then cuts the string to the bytes produced.
  std::string out(deflateBound(&zs, static_cast<uLong>(in.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Defined here so that codec.h needs no zlib header. The destructor must stay below this
// definition, because unique_ptr needs the complete type to delete it.
struct GzipStream::State {
  z_stream zs{};
  bool ok = false;
};

GzipStream::GzipStream() : state_(std::make_unique<State>()) {
  state_->ok = deflateInit2(&state_->zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8,
                            Z_DEFAULT_STRATEGY) == Z_OK;
}

GzipStream::~GzipStream() {
  if (state_->ok) deflateEnd(&state_->zs);
}

// Without `last`, zlib may hold input back, so a successful call can leave `out` empty. The loop
// runs again after each full chunk, and with `last` until zlib reports the end of the stream.
bool GzipStream::Deflate(std::string_view in, bool last, std::string& out) {
  out.clear();
  if (!state_->ok) return false;
  z_stream& zs = state_->zs;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char chunk[16384];
  int rc = Z_OK;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof(chunk);
    rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) return false;
    out.append(chunk, sizeof(chunk) - zs.avail_out);
  } while (zs.avail_out == 0 || (last && rc != Z_STREAM_END));
  return true;
}

std::string HexEncode(std::string_view in) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(in.size() * 2);
  // The unsigned type keeps c >> 4 within 0 to 15: byte 0xAF gives indexes 10 and 15, hence "af".
  for (unsigned char c : in) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

static int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool HexDecode(std::string_view in, std::string& out) {
  out.clear();
  if (in.size() % 2) return false;
  out.reserve(in.size() / 2);
  for (size_t i = 0; i < in.size(); i += 2) {
    int hi = HexValue(in[i]), lo = HexValue(in[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // "4a" gives 4 * 16 + 10 = 74, the letter J. A bad digit later on leaves the bytes decoded
    // before it in `out`.
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

std::string JsonEscape(std::string_view in) {
  std::string out;
  out.reserve(in.size() + 8);
  for (unsigned char c : in) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof(buf), "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values other than EOF, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool IStartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && IEquals(text.substr(0, prefix.size()), prefix);
}

}  // namespace refserver
