#include "storage/krd_native_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fs/native_path.h"
#include "platform/path_text.h"
#include "platform/unique_file.h"
#include "unit/storage/storage_test_util.h"

namespace corvane::vantor {
namespace {

using support::TempFolder;
using vantor_test::ReadAll;
using vantor_test::WriteAll;

constexpr int32_t kReadShared = KRD_OPEN_READ | KRD_SHARE_READ;             // 258
constexpr int32_t kCreateShared = KRD_OPEN_CREATE_ALWAYS | KRD_SHARE_READ;  // 257

// A failed open is recorded but does not end the test, because gtest's ASSERT macros cannot be
// used in a function that returns a value. Callers therefore check the returned reference before
// they use it.
KRDRef<KRDNativeFile> OpenFile(const std::wstring& path, int32_t mode) {
  KRDRef<KRDNativeFile> file;
  EXPECT_EQ(CreateNativeFile(path, mode, &file), KRD_OK);
  return file;
}

TEST(KRDNativeFileTest, ReadsAreCutAtTheEndAndRefusedBeyondIt) {
  TempFolder dir;
  WriteAll(dir.File("five"), {1, 2, 3, 4, 5});
  auto file = OpenFile(dir.Wide("five"), kReadShared);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetSize(), 5u);
  // The mode is 5 for a file opened for reading and 7 for one that can also be written, whatever
  // open flags were passed.
  EXPECT_EQ(file->GetMode(), 5);

  uint8_t buffer[8] = {};
  // Starts at a value no read here can give, so a count left unset would show.
  uint64_t got = 99;
  // Asking for 8 bytes of a 5-byte file delivers the 5 and says so through the status: a short
  // read is not KRD_OK even though bytes arrived.
  EXPECT_EQ(file->Read(buffer, 8, 0, &got), KRD_NO_MORE_DATA);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(std::memcmp(buffer, "\1\2\3\4\5", 5), 0);

  // A read with an explicit offset moves the current position too: 0 + 5 bytes read = 5.
  int32_t position = -1;
  ASSERT_EQ(file->Seek(0, KRD_SEEK_CURRENT, &position), KRD_OK);
  EXPECT_EQ(position, 5);

  // An offset equal to the size is still valid and finds nothing left. One past it, 6, is a
  // parameter error. Both set the count to 0.
  EXPECT_EQ(file->Read(buffer, 8, 5, &got), KRD_NO_MORE_DATA);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(file->Read(buffer, 8, 6, &got), KRD_INVALID_PARAMS);
  EXPECT_EQ(got, 0u);

  // Reads at the current position continue where the last one ended.
  ASSERT_EQ(file->Seek(1, KRD_SEEK_BEGIN, nullptr), KRD_OK);
  // From position 1 the two reads give bytes 2, 3 and then 4, 5. The second stops exactly at the
  // end and is still KRD_OK, since everything asked for was delivered.
  EXPECT_EQ(file->Read(buffer, 2, &got), KRD_OK);
  EXPECT_EQ(file->Read(buffer + 2, 2, &got), KRD_OK);
  EXPECT_EQ(std::memcmp(buffer, "\2\3\4\5", 4), 0);
}

TEST(KRDNativeFileTest, WritesAppendAtTheEndButLeaveNoHoles) {
  TempFolder dir;
  auto file = OpenFile(dir.Wide("w"), kCreateShared);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetMode(), 7);
  uint64_t done = 0;
  // The file is empty, so writing at offset 1 would leave byte 0 undefined. The write is refused
  // and the count is set to 0.
  EXPECT_EQ(file->Write("abc", 3, 1, &done), KRD_INVALID_PARAMS);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(file->Write("abc", 3, 0, &done), KRD_OK);
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(file->Write("de", 2, &done), KRD_OK);  // at the current position, 3
  EXPECT_EQ(file->GetSize(), 5u);
  // Turns "abcde" into "aXYde": offsets 1 and 2 are replaced and the size stays 5.
  EXPECT_EQ(file->Write("XY", 2, 1, &done), KRD_OK);  // overwrite inside
  EXPECT_EQ(file->GetSize(), 5u);
  // A write of no bytes at offset 5, exactly the end, is accepted.
  EXPECT_EQ(file->Write("", 0, 5, &done), KRD_OK);
  EXPECT_EQ(file->Flush(), KRD_OK);
  EXPECT_EQ(ReadAll(dir.File("w")), (std::vector<uint8_t>{'a', 'X', 'Y', 'd', 'e'}));
}

TEST(KRDNativeFileTest, ReadOnlyFilesRefuseWritesAndResizes) {
  TempFolder dir;
  WriteAll(dir.File("r"), {1, 2, 3});
  auto file = OpenFile(dir.Wide("r"), kReadShared);
  ASSERT_TRUE(file);
  // Begins non-zero to prove that a refused write clears the count.
  uint64_t done = 7;
  EXPECT_EQ(file->Write("x", 1, 0, &done), KRD_INVALID_OPERATION);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(file->Resize(1), KRD_INVALID_OPERATION);
  EXPECT_EQ(ReadAll(dir.File("r")).size(), 3u);
}

TEST(KRDNativeFileTest, SeekStaysInsideTheFile) {
  TempFolder dir;
  WriteAll(dir.File("hundred"), std::vector<uint8_t>(100, 7));
  auto file = OpenFile(dir.Wide("hundred"), kReadShared);
  ASSERT_TRUE(file);
  struct Case {
    int32_t offset, origin;
    KRDStatus rc;
    int32_t position;  // after the call
  };
  // The rows run in order on one open file, so each starts from the position the row before left.
  // After -10 from the end the position is 90; 20 more would be 110, past the 100 bytes, so that
  // seek is refused and 90 stays. Landing exactly on 100 is allowed. Reordering the rows changes
  // the expected positions.
  const Case cases[] = {
      {0, KRD_SEEK_END, KRD_OK, 100},
      {1, KRD_SEEK_END, KRD_INVALID_SEEK, 100},
      {-10, KRD_SEEK_CURRENT, KRD_OK, 90},
      {20, KRD_SEEK_CURRENT, KRD_INVALID_SEEK, 90},
      {-1, KRD_SEEK_BEGIN, KRD_INVALID_SEEK, 90},
      {50, KRD_SEEK_BEGIN, KRD_OK, 50},
      {5, 3, KRD_INVALID_PARAMS, 50},
      {-100, KRD_SEEK_END, KRD_OK, 0},
  };
  for (const Case& c : cases) {
    int32_t out = -1;
    EXPECT_EQ(file->Seek(c.offset, c.origin, &out), c.rc) << c.offset << "," << c.origin;
    // A seek of 0 from the current position reads it back without moving it, which shows that a
    // refused seek left it alone.
    int32_t now = -1;
    ASSERT_EQ(file->Seek(0, KRD_SEEK_CURRENT, &now), KRD_OK);
    EXPECT_EQ(now, c.position) << c.offset << "," << c.origin;
  }
}

TEST(KRDNativeFileTest, OpenModes) {
  TempFolder dir;
  const std::wstring missing = dir.Wide("missing");
  KRDRef<KRDNativeFile> file;
  // Neither reading nor read-write creates a missing file; only create-always does.
  EXPECT_EQ(CreateNativeFile(missing, kReadShared, &file), KRD_SYSTEM_ERROR);
  EXPECT_EQ(CreateNativeFile(missing, KRD_OPEN_READ_WRITE, &file), KRD_SYSTEM_ERROR);
  // Modes 4 and 0 are rejected as bad parameters, a different status from the system error that a
  // missing path gives.
  EXPECT_EQ(CreateNativeFile(missing, 4, &file), KRD_INVALID_PARAMS);
  EXPECT_EQ(CreateNativeFile(missing, 0, &file), KRD_INVALID_PARAMS);
  EXPECT_FALSE(file);
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));

  // A folder is not a file.
  EXPECT_EQ(CreateNativeFile(dir.Wide(), kReadShared, &file), KRD_SYSTEM_ERROR);

  // Create-always empties an existing file; read-write keeps it.
  WriteAll(dir.File("full"), {1, 2, 3, 4});
  EXPECT_EQ(CreateNativeFile(dir.Wide("full"), KRD_OPEN_READ_WRITE, &file), KRD_OK);
  EXPECT_EQ(file->GetSize(), 4u);
  EXPECT_EQ(file->GetMode(), 7);
  EXPECT_EQ(file->GetPath(), dir.Wide("full"));
  EXPECT_NE(file->GetHandle(), kInvalidOsFile);
  // An object opens one file in its life as an open object: a second Open is refused, even for the
  // same path.
  EXPECT_EQ(file->Open(dir.Wide("full"), kReadShared), KRD_ALREADY_INITIALIZED);
  // Lets go of the open file before the same path is opened again.
  file.reset();
  EXPECT_EQ(CreateNativeFile(dir.Wide("full"), kCreateShared, &file), KRD_OK);
  EXPECT_EQ(file->GetSize(), 0u);
  EXPECT_TRUE(ReadAll(dir.File("full")).empty());
}

// Whatever sits at the path, every mode opens only a regular file: a link
// is refused (its target neither read nor emptied) and a FIFO or a device
// is refused without waiting for it.
TEST(KRDNativeFileTest, OnlyARegularFileOpensAndNothingIsFollowed) {
  VT_POSIX_ONLY("FIFOs, devices and symbolic links");
#ifndef _WIN32
  struct Planted {
    const char* what;
    void (*plant)(const TempFolder& dir, const std::filesystem::path& at);
  };
  const Planted planted[] = {
      {"a link to a file",
       [](const TempFolder& dir, const std::filesystem::path& at) {
         std::filesystem::create_symlink(dir.File("victim"), at);
       }},
      {"a dangling link",
       [](const TempFolder& dir, const std::filesystem::path& at) {
         std::filesystem::create_symlink(dir.File("nowhere"), at);
       }},
      {"a link to /dev/zero",
       [](const TempFolder&, const std::filesystem::path& at) {
         std::filesystem::create_symlink("/dev/zero", at);
       }},
      {"a FIFO", [](const TempFolder&,
                    const std::filesystem::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
      {"a folder", [](const TempFolder&,
                      const std::filesystem::path& at) { std::filesystem::create_directory(at); }},
  };
  for (const Planted& p : planted) {
    for (const int32_t mode : {kReadShared, int32_t{KRD_OPEN_READ_WRITE}, kCreateShared}) {
      SCOPED_TRACE(testing::Message() << p.what << ", mode " << mode);
      TempFolder dir;
      WriteAll(dir.File("victim"), {1, 2, 3, 4});
      const auto at = dir.File("planted");
      p.plant(dir, at);
      KRDRef<KRDNativeFile> file;
      KRDStatus rc = KRD_OK;
      EXPECT_TRUE(vantor_test::FinishesWithin(
          at, [&] { rc = CreateNativeFile(FileSystem::WidePath(at), mode, &file); }));
      EXPECT_EQ(rc, KRD_SYSTEM_ERROR);
      EXPECT_FALSE(file);
      EXPECT_EQ(ReadAll(dir.File("victim")), (std::vector<uint8_t>{1, 2, 3, 4}));
      EXPECT_FALSE(std::filesystem::exists(dir.File("nowhere")));
    }
  }
#endif
}

// A file with a second name reads as itself but is never emptied: that
// would empty the file behind the other name too.
TEST(KRDNativeFileTest, AFileWithAnotherNameIsNotEmptied) {
  TempFolder dir;
  WriteAll(dir.File("victim"), {1, 2, 3, 4});
  std::filesystem::create_hard_link(dir.File("victim"), dir.File("second"));
  KRDRef<KRDNativeFile> file;
  // Only the emptying mode is refused; the plain read below opens the same name.
  EXPECT_EQ(CreateNativeFile(dir.Wide("second"), kCreateShared, &file), KRD_SYSTEM_ERROR);
  EXPECT_EQ(ReadAll(dir.File("victim")), (std::vector<uint8_t>{1, 2, 3, 4}));
  ASSERT_EQ(CreateNativeFile(dir.Wide("second"), kReadShared, &file), KRD_OK);
  EXPECT_EQ(file->GetSize(), 4u);
}

TEST(KRDNativeFileTest, UniqueFilesAreFreshPrivateAndLocked) {
#ifdef _WIN32
  constexpr int64_t kMinAge = 0;
#else
  constexpr int64_t kMinAge = 60;
#endif
  TempFolder dir;
  support::ScopedUmask open_umask(0);
  const std::wstring stem = dir.Wide("data.bin");
  KRDRef<KRDNativeFile> first;
  KRDRef<KRDNativeFile> second;
  ASSERT_EQ(CreateUniqueNativeFile(stem, L".tmp", &first), KRD_OK);
  ASSERT_EQ(CreateUniqueNativeFile(stem, L".tmp", &second), KRD_OK);
  EXPECT_NE(first->GetPath(), second->GetPath());
  for (const auto* file : {&first, &second}) {
    const std::filesystem::path path = FileSystem::NativePath((*file)->GetPath());
    EXPECT_EQ(path.parent_path(), dir.path());
    EXPECT_EQ(path.extension(), ".tmp");
    if (support::kPosixModes) {
      EXPECT_EQ(vantor_test::ModeOf(path), 0600u);
    }
    EXPECT_EQ((*file)->GetSize(), 0u);
    EXPECT_EQ((*file)->GetMode(), 7);
    // Held: the clean-up of abandoned files leaves it, however old it looks.
    // (On Windows a file held so cannot even be opened to change its time:
    // there the clean-up takes every file for old enough instead.)
    if (kMinAge > 0) {
      std::filesystem::last_write_time(
          path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    }
  }
  EXPECT_EQ(OsRemoveAbandonedFiles(FileSystem::NativePathText(stem), ".tmp", kMinAge), 0u);
  const std::filesystem::path released = FileSystem::NativePath(first->GetPath());
  first.reset();
  EXPECT_EQ(OsRemoveAbandonedFiles(FileSystem::NativePathText(stem), ".tmp", kMinAge), 1u);
  EXPECT_FALSE(std::filesystem::exists(released));
  EXPECT_TRUE(std::filesystem::exists(FileSystem::NativePath(second->GetPath())));
}

TEST(KRDNativeFileTest, NonAsciiPathsOpen) {
  TempFolder dir;
  const std::wstring path = dir.Wide("caf\u00e9_\u4e2d.dat");
  KRDRef<KRDNativeFile> file;
  ASSERT_EQ(CreateNativeFile(path, kCreateShared, &file), KRD_OK);
  EXPECT_EQ(file->Write("z", 1, nullptr), KRD_OK);
  file.reset();
  ASSERT_EQ(CreateNativeFile(path, kReadShared, &file), KRD_OK);
  EXPECT_EQ(file->GetSize(), 1u);
}

TEST(KRDNativeFileTest, AFileThatIsNotOpenRefusesEverything) {
  // Made directly, without CreateNativeFile, so no Open has taken place.
  auto file = KRDRef<KRDNativeFile>::Make();
  uint8_t byte = 0;
  uint64_t done = 5;
  EXPECT_EQ(file->Read(&byte, 1, &done), KRD_NOT_INITIALIZED);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(file->Write(&byte, 1, 0, &done), KRD_NOT_INITIALIZED);
  EXPECT_EQ(file->Flush(), KRD_NOT_INITIALIZED);
  EXPECT_EQ(file->Seek(0, KRD_SEEK_BEGIN, nullptr), KRD_NOT_INITIALIZED);
  EXPECT_EQ(file->Resize(0), KRD_NOT_INITIALIZED);
  KRDRef<KRDStorage> clone;
  EXPECT_EQ(file->Clone(&clone), KRD_NOT_INITIALIZED);
  // Calls that return no status answer with an empty value instead: size 0, an empty path and the
  // invalid handle.
  EXPECT_EQ(file->GetSize(), 0u);
  EXPECT_TRUE(file->GetPath().empty());
  EXPECT_EQ(file->GetHandle(), kInvalidOsFile);
}

TEST(KRDNativeFileTest, ClonesShareTheOpenFileWithTheirOwnPosition) {
  TempFolder dir;
  // Declared outside the block so that it outlives the file it is cloned from.
  KRDRef<KRDStorage> clone;
  {
    auto file = OpenFile(dir.Wide("c"), kCreateShared);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->Write("hello", 5, nullptr), KRD_OK);
    ASSERT_EQ(file->Clone(&clone), KRD_OK);
    EXPECT_EQ(clone->GetSize(), 5u);
    int32_t position = -1;
    // The original stands at 5 after writing "hello", but the clone begins at 0: the position is
    // not copied.
    ASSERT_EQ(clone->Seek(0, KRD_SEEK_CURRENT, &position), KRD_OK);
    EXPECT_EQ(position, 0);
    ASSERT_EQ(clone->Write("!", 1, 5, nullptr), KRD_OK);
    EXPECT_EQ(file->GetSize(), 6u);  // the size is shared
  }
  // The original is gone; the clone still reads the open file.
  char text[6] = {};
  // Asks for exactly the 6 bytes there are, so the status is KRD_OK and not KRD_NO_MORE_DATA.
  EXPECT_EQ(clone->Read(text, 6, 0, nullptr), KRD_OK);
  EXPECT_EQ(std::string(text, 6), "hello!");
}

TEST(KRDNativeFileTest, ResizeShrinksAndGrows) {
  TempFolder dir;
  auto file = OpenFile(dir.Wide("s"), kCreateShared);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->Write("abcdef", 6, nullptr), KRD_OK);
  EXPECT_EQ(file->Resize(6), KRD_OK);
  // Cutting to 2 and growing to 4 must give zeros at the end, not the old 'c' and 'd'.
  EXPECT_EQ(file->Resize(2), KRD_OK);
  EXPECT_EQ(file->GetSize(), 2u);
  EXPECT_EQ(file->Resize(4), KRD_OK);
  EXPECT_EQ(ReadAll(dir.File("s")), (std::vector<uint8_t>{'a', 'b', 0, 0}));
}

// Reports its own destruction through a flag that the test owns. The pointer is only borrowed, so
// the flag has to outlive the object.
class CountedStorageProbe : public KRDNativeFile {
 public:
  explicit CountedStorageProbe(bool* destroyed) : destroyed_(destroyed) {}
  ~CountedStorageProbe() override { *destroyed_ = true; }

 private:
  bool* destroyed_;
};

TEST(KRDRefTest, TheLastReferenceDestroysTheObject) {
  bool destroyed = false;
  auto first = KRDRef<CountedStorageProbe>::Make(&destroyed);
  EXPECT_EQ(first->RefCount(), 1);
  // Copying into a reference to the base type shares the same count, which goes from 1 to 2.
  KRDRef<KRDStorage> second = first;
  EXPECT_EQ(first->RefCount(), 2);
  // A move hands the reference over, so the count stays 2 and `second` no longer holds one.
  KRDRef<KRDStorage> third = std::move(second);
  EXPECT_EQ(first->RefCount(), 2);
  first.reset();
  EXPECT_FALSE(destroyed);
  // The last reference is of the base type, so the flag also shows that the derived destructor
  // runs through it.
  third = nullptr;
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace corvane::vantor
