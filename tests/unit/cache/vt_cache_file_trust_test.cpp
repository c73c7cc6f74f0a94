// The cache file in a folder other users may write to: whatever is planted at
// the cache path or beside it, the cache reads only a regular file of its
// own user that nobody else may write and whose size it can trust, never
// writes or changes the mode of anything but its own files, and leaves a
// regular 0600 file behind whatever the umask.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "cache/vt_cache.h"
#include "platform/process_info.h"
#include "support/log_capture.h"
#include "support/planted_files.h"
#include "support/posix_only.h"
#include "unit/storage/storage_test_util.h"

namespace corvane::vantor {
namespace {

namespace fs = std::filesystem;
using support::ScopedUmask;
using support::TempFolder;
using vantor_test::ModeOf;
using vantor_test::ReadAll;

constexpr int64_t kNow = 1000;
const std::wstring kFileName = L"vnr_file_cache.dat";
const std::string kVictimText = "belongs to someone else\n";

// The folder the cache uses and a second one for the files an attacker
// points links at.
struct Scene {
  TempFolder folder;
  TempFolder elsewhere;
  fs::path Cache() const { return folder.File("vnr_file_cache.dat"); }
  fs::path Victim() const { return elsewhere.File("victim"); }
};

void Put(vtCache& cache, const std::string& key, const std::string& value, uint64_t purge) {
  cache.Insert(key, reinterpret_cast<const uint8_t*>(value.data()),
               static_cast<uint32_t>(value.size()), purge);
}

std::unique_ptr<vtCache> MakeCache(const std::shared_ptr<CCNamedLog>& log) {
  auto cache = std::make_unique<vtCache>(16, log, nullptr);
  cache->Storage().SetClock([] { return kNow; });
  return cache;
}

// Init must not block on a FIFO at the cache path.
void InitWithin(vtCache& cache, const Scene& scene) {
  const std::wstring folder = scene.folder.Wide();
  EXPECT_TRUE(vantor_test::FinishesWithin(scene.Cache(), [&] { cache.Init(kFileName, &folder); }))
      << "Init blocked on what sits at the cache path";
}

// A valid cache file holding one entry "planted" -> "poison".
void WriteForeignCache(const fs::path& path) {
  auto cache = MakeCache(GlobalNamedLog());
  const std::wstring folder = fs::path(path).parent_path().wstring();
  cache->Init(fs::path(path).filename().wstring(), &folder);
  Put(*cache, "planted", "poison", 5000);
}

[[maybe_unused]] void WriteVictim(const fs::path& path, fs::perms perms = fs::perms::owner_read |
                                                                          fs::perms::owner_write) {
  std::ofstream(path, std::ios::binary) << kVictimText;
  fs::permissions(path, perms);
}

struct HostileCase {
  const char* what;
  std::function<void(const Scene&)> plant;
  std::function<void(const Scene&)> check;  // after the write at shutdown
  int umask = -1;                           // the umask while the case runs (-1: unchanged)
  bool late = false;                        // planted after Init, while the cache runs
};

TEST(CacheFileTrustTest, WhatSitsAtTheCachePathIsNeitherFollowedNorTrusted) {
  VT_POSIX_ONLY(
      "FIFOs, devices, symbolic links and other uids at the cache path; the Windows cases (owner "
      "SID, DACL, reparse points) are the platform layer's");
#ifndef _WIN32
  const auto victim_untouched = [](const Scene& scene) {
    const auto bytes = ReadAll(scene.Victim());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kVictimText);
  };
  const HostileCase cases[] = {
      {"a link to another cache file is not read through",
       [](const Scene& scene) {
         WriteForeignCache(scene.Victim());
         fs::create_symlink(scene.Victim(), scene.Cache());
       },
       [](const Scene& scene) {
         auto cache = MakeCache(GlobalNamedLog());
         const std::wstring folder = scene.elsewhere.Wide();
         cache->Init(L"victim", &folder);
         EXPECT_EQ(cache->GetCount(), 1u) << "the linked file was changed";
       }},
      {"a link to a read-only file keeps the file's mode and bytes",
       [](const Scene& scene) {
         WriteVictim(scene.Victim(),
                     fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         fs::create_symlink(scene.Victim(), scene.Cache());
       },
       [&](const Scene& scene) {
         victim_untouched(scene);
         EXPECT_EQ(ModeOf(scene.Victim()), 0444u);
       },
       -1, true},
      {"a link at the writer's old temporary name is never written through",
       [](const Scene& scene) {
         WriteVictim(scene.Victim());
         fs::create_symlink(scene.Victim(),
                            scene.folder.File("vnr_file_cache.dat." +
                                              std::to_string(CurrentProcessId()) + ".tmp"));
       },
       victim_untouched},
      {"a FIFO does not hold Init up",
       [](const Scene& scene) { ASSERT_EQ(::mkfifo(scene.Cache().c_str(), 0666), 0); },
       [](const Scene&) {}},
      {"a link to /dev/zero is not read",
       [](const Scene& scene) { fs::create_symlink("/dev/zero", scene.Cache()); },
       [](const Scene&) { EXPECT_TRUE(fs::is_character_file("/dev/zero")); }},
      {"a file larger than any cache file is discarded unread",
       [](const Scene& scene) {
         WriteForeignCache(scene.Cache());
         fs::resize_file(scene.Cache(), (uint64_t{1} << 31));  // sparse
       },
       [](const Scene&) {}},
      {"another user's cache file is not read",
       [](const Scene& scene) {
         WriteForeignCache(scene.Cache());
         ASSERT_EQ(::chown(scene.Cache().c_str(), 65534, 65534), 0);  // nobody's
       },
       [](const Scene&) {}},
      {"a cache file others may write is not read",
       [](const Scene& scene) {
         WriteForeignCache(scene.Cache());
         fs::permissions(scene.Cache(), fs::perms::others_write, fs::perm_options::add);
       },
       [](const Scene&) {}},
      {"umask 000", [](const Scene&) {}, [](const Scene&) {}, 0},
      {"umask 0277", [](const Scene&) {}, [](const Scene&) {}, 0277},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    std::optional<ScopedUmask> mask;
    if (c.umask >= 0) mask.emplace(static_cast<mode_t>(c.umask));
    if (!c.late) c.plant(scene);
    {
      auto cache = MakeCache(GlobalNamedLog());
      InitWithin(*cache, scene);
      EXPECT_EQ(cache->GetCount(), 0u);  // nothing planted is ever loaded
      Put(*cache, "mine", "fresh", 5000);
      if (c.late) c.plant(scene);
    }
    // The write at shutdown leaves a regular file of mode 0600 in place of
    // whatever was there, and it reads back.
    struct stat st {};
    ASSERT_EQ(::lstat(scene.Cache().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    auto again = MakeCache(GlobalNamedLog());
    InitWithin(*again, scene);
    EXPECT_EQ(again->GetCount(), 1u);
    EXPECT_TRUE(again->Query("mine", nullptr));
    c.check(scene);
  }
#endif
}

// The data folder itself: one found at DataPath is used only when it is a
// real folder of this user (or root) that nobody else may write into.
// Otherwise nothing in it is read, removed or written, and the cache lives in
// memory only (WARN). The folder a link points to keeps its cache file.
TEST(CacheFileTrustTest, AnUntrustedDataFolderIsNotUsed) {
  VT_POSIX_ONLY("links, uids and permission bits of a folder");
#ifndef _WIN32
  const struct {
    const char* what;
    std::function<void(const Scene&, const fs::path&)> plant;  // makes the data folder
  } cases[] = {
      {"a link to a private folder",
       [](const Scene& scene, const fs::path& data) {
         fs::create_symlink(scene.elsewhere.path(), data);
       }},
      {"a link with a trailing separator",
       [](const Scene& scene, const fs::path& data) {
         fs::create_symlink(scene.elsewhere.path(), data);
       }},
      {"another user's folder",
       [](const Scene&, const fs::path& data) {
         fs::create_directory(data);
         fs::permissions(data, fs::perms(0755));
         ASSERT_TRUE(support::GiveToNobody(data));
       }},
      {"a folder its group may write",
       [](const Scene&, const fs::path& data) {
         fs::create_directory(data);
         fs::permissions(data, fs::perms(0775));
       }},
      {"a folder anyone may write, sticky",
       [](const Scene&, const fs::path& data) {
         fs::create_directory(data);
         fs::permissions(data, fs::perms(01777));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    WriteForeignCache(scene.elsewhere.File("vnr_file_cache.dat"));
    const fs::path data = scene.folder.At("data");
    c.plant(scene, data);
    std::wstring folder = scene.folder.Wide("data");
    if (std::string(c.what).find("trailing") != std::string::npos) folder += L"/";
    support::LogCapture log;
    {
      auto cache = MakeCache(log.Log());
      EXPECT_EQ(cache->Init(kFileName, &folder), KRD_OPEN_FAIL);
      EXPECT_EQ(cache->GetCount(), 0u);
      EXPECT_TRUE(cache->GetPath().empty());
      Put(*cache, "mine", "fresh", 5000);
    }
    EXPECT_TRUE(log.Has("not used: the cache is kept in memory only")) << log.Text();
    // The linked folder's file is still there, unchanged: one entry.
    auto linked = MakeCache(GlobalNamedLog());
    const std::wstring elsewhere = scene.elsewhere.Wide();
    linked->Init(kFileName, &elsewhere);
    EXPECT_EQ(linked->GetCount(), 1u);
    EXPECT_FALSE(linked->Query("mine", nullptr));
    // Nor was a file left in a folder that is not a link.
    if (!fs::is_symlink(data)) {
      EXPECT_TRUE(fs::is_empty(data));
    }
  }
#endif
}

// A dangling link at the cache path is the name of something: Init removes
// it (never what it names), and the write at shutdown leaves a file there.
TEST(CacheFileTrustTest, ADanglingLinkAtTheCachePathIsRemoved) {
  VT_POSIX_ONLY("a symbolic link and lstat(2)");
#ifndef _WIN32
  Scene scene;
  const fs::path target = scene.elsewhere.At("not-yet");
  fs::create_symlink(target, scene.Cache());
  {
    auto cache = MakeCache(GlobalNamedLog());
    InitWithin(*cache, scene);
    std::error_code ec;
    EXPECT_FALSE(fs::exists(fs::symlink_status(scene.Cache(), ec)));
    Put(*cache, "mine", "fresh", 5000);
  }
  EXPECT_FALSE(fs::exists(target));
  struct stat st {};
  ASSERT_EQ(::lstat(scene.Cache().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
#endif
}

TEST(CacheFileTrustTest, AnOversizedFileIsNamedInAWarning) {
  Scene scene;
  WriteForeignCache(scene.Cache());
  fs::resize_file(scene.Cache(), (uint64_t{1} << 31) + 5);
  support::LogCapture log;
  {
    auto cache = MakeCache(log.Log());
    InitWithin(*cache, scene);
    EXPECT_EQ(cache->GetCount(), 0u);
  }
  EXPECT_TRUE(log.Has("discarded unread")) << log.Text();
}

// Temporary files beside the cache file: those a writer that died left are
// removed by the next write; those of a live writer, of another user, too
// recent to judge, or of another name stay.
TEST(CacheFileTrustTest, TheNextWriteRemovesOnlyAbandonedTemporaryFiles) {
  VT_POSIX_ONLY("another uid's file and flock(2) mark the files to keep");
#ifndef _WIN32
  Scene scene;
  const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  const auto plant = [&](const std::string& name, bool old) {
    const fs::path path = scene.folder.File(name);
    std::ofstream(path) << "partial";
    if (old) fs::last_write_time(path, hour_ago);
    return path;
  };
  const fs::path dead = plant("vnr_file_cache.dat.k3j5h2g8f0d1.tmp", true);
  const fs::path legacy =
      plant("vnr_file_cache.dat." + std::to_string(CurrentProcessId() + 1) + ".tmp", true);
  const fs::path live = plant("vnr_file_cache.dat.q9w8e7r6t5y4.tmp", true);
  const fs::path fresh = plant("vnr_file_cache.dat.a1s2d3f4g5h6.tmp", false);
  const fs::path foreign = plant("vnr_file_cache.dat.z0x9c8v7b6n5.tmp", true);
  const fs::path other_name = plant("vnr_file_cache.dat.not-a-token.tmp", true);
  const fs::path other_file = plant("vnr_behavior_cache.dat.k3j5h2g8f0d1.tmp", true);
  ASSERT_TRUE(support::GiveToNobody(foreign));
  const int held = ::open(live.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);  // a writer at work
  {
    auto cache = MakeCache(GlobalNamedLog());
    InitWithin(*cache, scene);
    Put(*cache, "k", "v", 5000);
  }
  ::close(held);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(legacy));
  for (const fs::path& kept : {live, fresh, foreign, other_name, other_file}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_TRUE(fs::is_regular_file(scene.Cache()));
#endif
}

}  // namespace
}  // namespace corvane::vantor
