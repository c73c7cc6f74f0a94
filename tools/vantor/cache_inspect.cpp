// vantor cache stats|verify|dump FILE: reads a cache file with the library's
// own cache-file layer (the native file, the checksum helper that un-inverts
// the body, vtCache::ReadCacheItem), judges it as the library does when it
// starts (what the library reads past is a warning; --strict makes it a
// fault), and never writes it.
//
// The file: an 8-byte header (the body's length as 32 bits, then the CRC-32
// of header and body with the CRC field zeroed), then the body, stored
// inverted: a 32-bit entry count and the entries (16-bit key length, key,
// 32-bit value length, value, 64-bit expiry in seconds since 1970 UTC), all
// little-endian.
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cache/vt_cache.h"
#include "commands.h"
#include "logging/log.h"
#include "output.h"
#include "storage/krd_native_file.h"
#include "storage/storage_checksum_helper.h"

namespace vantor_tool {
namespace {

namespace cv = corvane::vantor;
using Json = nlohmann::json;

constexpr uint64_t kHeaderSize = 8;
constexpr uint64_t kCountSize = 4;
// The size of an entry whose key and value are both empty, 14 bytes, and so the least that any
// entry occupies.
constexpr uint64_t kEntryFixedSize = 2 + 4 + 8;
constexpr size_t kReadAhead = 256 * 1024;

// Each byte is widened before the shift, because a byte of 0x80 or more shifted by 24 would not
// fit a signed int. The bytes 34 12 00 00 give 0x1234.
uint32_t GetLE32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

struct Entry {
  std::string key;
  std::vector<uint8_t> value;
  uint64_t expiry = 0;
};

struct CacheFileReport {
  bool opened = false;  // false: the file could not be opened or read
  bool sound = false;
  std::string reason;  // why it is not sound (or not opened)
  // What the library reads past (it answers from the file all the same):
  // a header length that is not the file's, bytes after the last entry.
  std::vector<std::string> warnings;
  uint64_t file_size = 0;
  uint32_t declared_entries = 0;
  uint32_t stored_checksum = 0;
  uint32_t computed_checksum = 0;
  std::vector<Entry> entries;  // those read before any fault
};

// Why a path is no cache file to open, in words; empty when it may be one.
std::string NotAFile(const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::symlink_status(path, ec);
  if (ec) return "cannot open " + path + ": " + ec.message();
  switch (st.type()) {
    case std::filesystem::file_type::regular:
      return "";
    case std::filesystem::file_type::directory:
      return path + " is a folder, not a cache file (name the file in it, such as " +
             (std::filesystem::path(path) / "vnr_file_cache.dat").string() + ")";
    case std::filesystem::file_type::symlink:
      return path + " is a symbolic link; the library never reads a cache file through one";
    default:
      return path + " is not a regular file (a FIFO, socket or device)";
  }
}

CacheFileReport ReadCacheFile(const std::string& path) {
  CacheFileReport r;
  r.reason = NotAFile(path);
  if (!r.reason.empty()) return r;
  cv::KRDRef<cv::KRDNativeFile> file;
  cv::KRDStatus rc =
      cv::CreateNativeFile(Widen(path), cv::KRD_OPEN_READ | cv::KRD_SHARE_READ, &file);
  if (rc != cv::KRD_OK) {
    r.reason = "cannot open " + path + " for reading (no permission, or it changed meanwhile)";
    return r;
  }
  r.file_size = file->GetSize();
  uint8_t header[kHeaderSize];
  uint64_t got = 0;
  if (r.file_size >= kHeaderSize) {
    rc = file->Read(header, sizeof header, 0, &got);
    if (rc != cv::KRD_OK || got != sizeof header) {
      r.reason = "cannot read the header of " + path;
      return r;
    }
  }
  r.opened = true;
  if (r.file_size < kHeaderSize + kCountSize) {
    r.reason = "the file has " + std::to_string(r.file_size) + " bytes, fewer than the " +
               std::to_string(kHeaderSize + kCountSize) + " of the header and the entry count";
    return r;
  }
  // The library does not compare the header's length with the file's.
  const uint64_t declared = GetLE32(header);
  if (declared != r.file_size - kHeaderSize) {
    r.warnings.push_back("the header gives a body of " + std::to_string(declared) +
                         " bytes, the file holds " + std::to_string(r.file_size - kHeaderSize) +
                         " after the header");
  }
  r.stored_checksum = GetLE32(header + 4);
  header[4] = header[5] = header[6] = header[7] = 0;

  cv::CStorageChecksumHelperFactoryImpl factory;
  cv::KRDRef<cv::StorageChecksumHelper> helper;
  factory.CreateChecksumHelper(file.get(), 1, &helper);
  helper->SetReadAhead(kReadAhead);
  helper->Reset();
  helper->UpdateChecksum(header, sizeof header);
  uint8_t count[kCountSize];
  if (helper->Read(count, sizeof count, &got) != cv::KRD_OK) {
    r.reason = "cannot read the entry count";
    return r;
  }
  r.declared_entries = GetLE32(count);
  const uint64_t room = (r.file_size - kHeaderSize - kCountSize) / kEntryFixedSize;
  if (r.declared_entries > room) {
    r.reason = "the file declares " + std::to_string(r.declared_entries) + " entries, its " +
               std::to_string(r.file_size) + " bytes hold at most " + std::to_string(room);
    return r;
  }
  // Memory only, and a log that writes nothing: the cache is used for its
  // entry reader alone and has no file to write back.
  cv::vtCache reader(0, std::make_shared<cv::CCNamedLog>(nullptr, L"TOOL"), nullptr);
  r.entries.reserve(r.declared_entries);
  for (uint32_t i = 0; i < r.declared_entries; ++i) {
    cv::CacheNode node;
    rc = reader.ReadCacheItem(helper.get(), &node);
    if (rc != cv::KRD_OK) {
      r.reason = "entry " + std::to_string(i + 1) + " of " + std::to_string(r.declared_entries) +
                 (rc == cv::KRD_NO_MORE_DATA ? ": a length runs past the end of the file"
                                             : ": it cannot be read");
      return r;
    }
    r.entries.push_back(Entry{std::move(node.key), std::move(node.value), node.PurgeTime});
  }
  // The library stops after the last entry; the checksum covers what it read.
  int32_t position = 0;
  if (helper->Seek(0, cv::KRD_SEEK_CURRENT, &position) == cv::KRD_OK &&
      static_cast<uint64_t>(position) != r.file_size) {
    r.warnings.push_back(std::to_string(r.file_size - static_cast<uint64_t>(position)) +
                         " bytes follow the last entry");
  }
  r.computed_checksum = helper->GetChecksum();
  if (r.computed_checksum != r.stored_checksum) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "checksum mismatch: the header holds 0x%08" PRIx32
                  ", the contents give 0x%08" PRIx32,
                  r.stored_checksum, r.computed_checksum);
    r.reason = text;
    return r;
  }
  r.sound = true;
  return r;
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Prints the fault; kExitUnavailable when unreadable, kExitFailure when unsound.
int Fault(const Options& o, const CacheFileReport& r) {
  if (!r.opened) {
    std::fprintf(stderr, "vantor: %s\n", r.reason.c_str());
    return kExitUnavailable;
  }
  // With JSON output the reason already stands in the report that the callers print, so it is not
  // repeated on stderr. An unreadable file is always named there.
  if (!o.json)
    std::fprintf(stderr, "vantor: %s: not sound: %s\n", o.cache_file.c_str(), r.reason.c_str());
  return kExitFailure;
}

// Under --strict a warning is a fault: the first one becomes the reason.
CacheFileReport Judged(const Options& o, CacheFileReport r) {
  if (o.strict && r.sound && !r.warnings.empty()) {
    r.sound = false;
    r.reason = r.warnings.front() + " (--strict)";
  }
  return r;
}

void PrintWarnings(const Options& o, const CacheFileReport& r) {
  if (o.json || !r.sound) return;
  for (const std::string& w : r.warnings) {
    std::fprintf(stderr, "vantor: %s: warning: %s; the library reads past it\n",
                 o.cache_file.c_str(), w.c_str());
  }
}

Json ReportJson(const Options& o, const CacheFileReport& r) {
  Json j{{"command", "cache " + o.cache_action},
         {"file", o.cache_file},
         {"sound", r.sound},
         {"file_size", r.file_size},
         {"warnings", r.warnings}};
  if (!r.sound) j["reason"] = r.reason;
  return j;
}

int Verify(const Options& o, const CacheFileReport& r) {
  PrintWarnings(o, r);
  if (o.json) {
    Json j = ReportJson(o, r);
    j["entries"] = r.entries.size();
    j["stored_checksum"] = r.stored_checksum;
    PrintJson(j);
  } else if (r.sound) {
    std::printf("%s: sound: %zu entries, %" PRIu64 " bytes, checksum 0x%08" PRIx32 "\n",
                o.cache_file.c_str(), r.entries.size(), r.file_size, r.stored_checksum);
  }
  return r.sound ? kExitOk : Fault(o, r);
}

int Stats(const Options& o, const CacheFileReport& r) {
  PrintWarnings(o, r);
  if (!r.sound) {
    if (o.json) PrintJson(ReportJson(o, r));
    return Fault(o, r);
  }
  const int64_t now = Now();
  uint64_t key_bytes = 0, value_bytes = 0, expired = 0, hour = 0, day = 0, later = 0;
  for (const Entry& e : r.entries) {
    key_bytes += e.key.size();
    value_bytes += e.value.size();
    const int64_t left = static_cast<int64_t>(e.expiry) - now;
    if (e.expiry > static_cast<uint64_t>(INT64_MAX) || left > 86400) {
      ++later;
    } else if (left > 3600) {
      ++day;
    } else if (left > 0) {
      ++hour;
    } else {
      ++expired;
    }
  }
  if (o.json) {
    Json j = ReportJson(o, r);
    j["entries"] = r.entries.size();
    j["key_bytes"] = key_bytes;
    j["value_bytes"] = value_bytes;
    j["expire"] = {
        {"expired", expired}, {"within_hour", hour}, {"within_day", day}, {"later", later}};
    PrintJson(j);
  } else {
    std::printf("file: %s\nfile bytes: %" PRIu64 "\nentries: %zu\nkey bytes: %" PRIu64
                "\nvalue bytes: %" PRIu64 "\nexpired: %" PRIu64 "\nexpire within an hour: %" PRIu64
                "\nexpire within a day: %" PRIu64 "\nexpire later: %" PRIu64 "\n",
                o.cache_file.c_str(), r.file_size, r.entries.size(), key_bytes, value_bytes,
                expired, hour, day, later);
  }
  return kExitOk;
}

int Dump(const Options& o, const CacheFileReport& r) {
  PrintWarnings(o, r);
  for (const Entry& e : r.entries) {
    const auto* key = reinterpret_cast<const uint8_t*>(e.key.data());
    if (o.json) {
      Json j = Json::object();
      PutBytes(j, "key", key, e.key.size());
      j["expiry"] = UtcTime(e.expiry);
      j["expiry_seconds"] = e.expiry;
      PutBytes(j, "value", e.value.data(), e.value.size());
      PrintJson(j);
      continue;
    }
    const bool key_text = IsPrintableText(key, e.key.size());
    const bool value_text = IsPrintableText(e.value.data(), e.value.size());
    std::printf("key: %s%s\nexpiry: %s\nvalue: %zu bytes%s: %s\n\n", key_text ? "" : "(hex) ",
                key_text ? e.key.c_str() : Hex(key, e.key.size()).c_str(),
                UtcTime(e.expiry).c_str(), e.value.size(), value_text ? "" : ", hexadecimal",
                value_text ? std::string(e.value.begin(), e.value.end()).c_str()
                           : Hex(e.value.data(), e.value.size()).c_str());
  }
  if (!r.sound) {
    if (o.json) PrintJson(ReportJson(o, r));
    return Fault(o, r);
  }
  return kExitOk;
}

}  // namespace

int CommandCache(const Options& o) {
  const CacheFileReport report = Judged(o, ReadCacheFile(o.cache_file));
  if (o.cache_action == "verify") return Verify(o, report);
  if (!report.opened) return Fault(o, report);
  if (o.cache_action == "stats") return Stats(o, report);
  return Dump(o, report);
}

}  // namespace vantor_tool
