/*
 * Checks the storages that sit on top of another storage, or stand in for one: the checksum
 * helper, the dummy that only counts, and the write buffer. Calls enter at the upper storage, and
 * the tests look both at what it answers and at what arrives in the file below. Two of the tests
 * drive a plain set-up and a cached one with the same random operations and demand equal answers
 * after each step. The random generators have fixed seeds, so a failing step number can be
 * reproduced. Checksums are compared with the separate bit-by-bit BitwiseCrc.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "storage/buffered_storage.h"
#include "storage/dummy_storage.h"
#include "storage/krd_native_file.h"
#include "storage/storage_checksum_helper.h"
#include "unit/storage/storage_test_util.h"

namespace corvane::vantor {
namespace {

using support::TempFolder;
using vantor_test::BitwiseCrc;
using vantor_test::ReadAll;
using vantor_test::WriteAll;

// Opened with read sharing, since the tests look at the file with ReadAll while it is still open.
KRDRef<KRDNativeFile> Create(const TempFolder& dir, const std::string& name) {
  KRDRef<KRDNativeFile> file;
  EXPECT_EQ(CreateNativeFile(dir.Wide(name), KRD_OPEN_CREATE_ALWAYS | KRD_SHARE_READ, &file),
            KRD_OK);
  return file;
}

// The factory is a local, so the helper returned must not depend on it. `lower` may be null, which
// one test uses to ask a helper with nothing beneath it.
KRDRef<StorageChecksumHelper> Helper(KRDStorage* lower, bool invert) {
  CStorageChecksumHelperFactoryImpl factory;
  KRDRef<StorageChecksumHelper> helper;
  EXPECT_EQ(factory.CreateChecksumHelper(lower, invert ? 1 : 0, &helper), KRD_OK);
  return helper;
}

TEST(ChecksumTest, MatchesTheBitwiseRegister) {
  const char* digits = "123456789";
  // The register starts at 0 and is not complemented, so this is not the familiar CRC-32 check
  // value 0xCBF43926 for the same digits.
  EXPECT_EQ(ChecksumUpdate(0, digits, 9), 0x2DFD2D88u);

  std::mt19937 rng(7);
  std::vector<uint8_t> data(10000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  // Fed in uneven pieces, from a non-zero start.
  uint32_t crc = 0x12345678;
  size_t at = 0;
  // The piece sizes run 1, 4, 13, 40, 121, 364, 96 and so on, so the cuts fall at uneven places.
  // The result of each piece is the start value of the next, and the last piece is cut to what
  // remains.
  for (size_t piece = 1; at < data.size(); piece = piece * 3 % 997 + 1) {
    const size_t n = std::min(piece, data.size() - at);
    crc = ChecksumUpdate(crc, data.data() + at, n);
    at += n;
  }
  EXPECT_EQ(crc, BitwiseCrc(0x12345678, data));
}

TEST(StorageChecksumHelperTest, InvertedWritesStoreComplementsAndSumThePlainBytes) {
  TempFolder dir;
  auto file = Create(dir, "inv");
  auto helper = Helper(file.get(), true);
  helper->Reset();
  const uint8_t plain[] = {0x00, 0xFF, 0x41};
  uint64_t done = 0;
  ASSERT_EQ(helper->Write(plain, 3, &done), KRD_OK);
  EXPECT_EQ(done, 3u);
  // The checksum covers the bytes the caller passed, while the file holds their complements: 0x41
  // is stored as 0xBE.
  EXPECT_EQ(helper->GetChecksum(), BitwiseCrc(0, plain, 3));
  EXPECT_EQ(ReadAll(dir.File("inv")), (std::vector<uint8_t>{0xFF, 0x00, 0xBE}));

  // Reading it back through an inverting helper gives the plain bytes and the same sum.
  ASSERT_EQ(file->Seek(0, KRD_SEEK_BEGIN, nullptr), KRD_OK);
  auto reader = Helper(file.get(), true);
  reader->Reset();
  uint8_t back[3] = {};
  ASSERT_EQ(reader->Read(back, 3, &done), KRD_OK);
  EXPECT_EQ(std::memcmp(back, plain, 3), 0);
  EXPECT_EQ(reader->GetChecksum(), helper->GetChecksum());
}

TEST(StorageChecksumHelperTest, LargeInvertedWritesGoInChunks) {
  TempFolder dir;
  auto file = Create(dir, "big");
  auto helper = Helper(file.get(), true);
  helper->Reset();
  // Three full buffers and a remainder of 17 bytes, so both the whole chunks and the partial last
  // one are exercised.
  std::vector<uint8_t> data(3 * StorageChecksumHelper::kBufferSize + 17);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
  uint64_t done = 0;
  ASSERT_EQ(helper->Write(data.data(), data.size(), &done), KRD_OK);
  EXPECT_EQ(done, data.size());
  EXPECT_EQ(helper->GetChecksum(), BitwiseCrc(0, data));
  auto stored = ReadAll(dir.File("big"));
  ASSERT_EQ(stored.size(), data.size());
  // The cast is needed because ~ works on int: ~0x41 is -66, and only its low byte, 0xBE, is what
  // the file holds.
  for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(stored[i], static_cast<uint8_t>(~data[i]));
}

TEST(StorageChecksumHelperTest, AnAccessOutOfSequenceBreaksTheChecksumUntilReset) {
  TempFolder dir;
  auto file = Create(dir, "seq");
  auto helper = Helper(file.get(), false);
  helper->Reset();
  ASSERT_EQ(helper->Write("abcd", 4, nullptr), KRD_OK);
  EXPECT_NE(helper->GetChecksum(), 0u);
  // Moves the file behind the helper's back: the sequence ended at 4, and the next write lands at
  // 1.
  ASSERT_EQ(file->Seek(1, KRD_SEEK_BEGIN, nullptr), KRD_OK);
  ASSERT_EQ(helper->Write("ef", 2, nullptr), KRD_OK);  // still written, at the lower position
  EXPECT_TRUE(helper->IsSequenceBroken());
  // A broken sequence reports 0 in place of a sum over bytes that do not follow each other.
  EXPECT_EQ(helper->GetChecksum(), 0u);
  EXPECT_EQ(ReadAll(dir.File("seq")), (std::vector<uint8_t>{'a', 'e', 'f', 'd'}));

  // A Seek through the helper moves the lower storage only, so it breaks too.
  helper->Reset();
  ASSERT_EQ(helper->Write("g", 1, nullptr), KRD_OK);
  EXPECT_FALSE(helper->IsSequenceBroken());
  ASSERT_EQ(helper->Seek(0, KRD_SEEK_BEGIN, nullptr), KRD_OK);
  uint8_t byte = 0;
  ASSERT_EQ(helper->Read(&byte, 1, nullptr), KRD_OK);
  EXPECT_EQ(byte, 'a');
  EXPECT_EQ(helper->GetChecksum(), 0u);
}

TEST(StorageChecksumHelperTest, AFailedReadBreaksTheSequence) {
  TempFolder dir;
  WriteAll(dir.File("short"), {1, 2});
  KRDRef<KRDNativeFile> file;
  ASSERT_EQ(CreateNativeFile(dir.Wide("short"), KRD_OPEN_READ, &file), KRD_OK);
  auto helper = Helper(file.get(), false);
  helper->Reset();
  uint8_t buffer[4] = {};
  uint64_t got = 0;
  // The 2 bytes that exist are delivered, but any status other than KRD_OK, as here for a short
  // read, leaves no usable sum.
  EXPECT_EQ(helper->Read(buffer, 4, &got), KRD_NO_MORE_DATA);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(helper->GetChecksum(), 0u);
}

// A helper that reads ahead must be indistinguishable from one that does not:
// the same random mix of small and large reads, position queries, seeks
// through the helper, resets, reads running into the end of the file and
// bytes lent in place gives the same statuses, bytes, positions and checksums.
TEST(StorageChecksumHelperTest, ReadingAheadChangesNothingTheCallerSees) {
  TempFolder dir;
  std::mt19937 rng(5);
  std::vector<uint8_t> content(1000);
  for (auto& b : content) b = static_cast<uint8_t>(rng());
  WriteAll(dir.File("ahead"), content);
  // Opened twice so that each helper has a file position of its own.
  KRDRef<KRDNativeFile> plain_file, ahead_file;
  ASSERT_EQ(CreateNativeFile(dir.Wide("ahead"), KRD_OPEN_READ, &plain_file), KRD_OK);
  ASSERT_EQ(CreateNativeFile(dir.Wide("ahead"), KRD_OPEN_READ, &ahead_file), KRD_OK);
  for (const bool invert : {true, false}) {
    auto plain = Helper(plain_file.get(), invert);
    auto ahead = Helper(ahead_file.get(), invert);
    // A window of 64 is small against the 1000-byte file and against the largest reads of 299
    // bytes, so reads fall inside it, across its edge and beyond it.
    ahead->SetReadAhead(64);
    for (int step = 0; step < 4000; ++step) {
      // Out of 20 values, one seeks anywhere, one seeks to the current position, one resets, five
      // borrow bytes in place and twelve read.
      const int op = static_cast<int>(rng() % 20);
      if (op == 0) {
        const int32_t to = static_cast<int32_t>(rng() % 1000);
        ASSERT_EQ(plain->Seek(to, KRD_SEEK_BEGIN, nullptr),
                  ahead->Seek(to, KRD_SEEK_BEGIN, nullptr));
      } else if (op == 1) {
        // Sometimes the seek lands where the sequence stands.
        int32_t at = 0;
        // Asking only the plain helper is enough, as the end of each step has shown both positions
        // equal.
        ASSERT_EQ(plain->Seek(0, KRD_SEEK_CURRENT, &at), KRD_OK);
        ASSERT_EQ(plain->Seek(at, KRD_SEEK_BEGIN, nullptr),
                  ahead->Seek(at, KRD_SEEK_BEGIN, nullptr));
      } else if (op == 2) {
        plain->Reset();
        ahead->Reset();
      } else if (op < 8) {
        // Bytes lent from the window are those a read gives; a null answer
        // leaves the helper as it was.
        const size_t size = 1 + rng() % 12;
        // When nothing is lent, the plain helper is not read either, so the two stay in step. When
        // bytes are lent, they must count as read: the position and checksum checks below cover
        // that.
        if (const uint8_t* lent = ahead->ReadInPlace(size)) {
          std::vector<uint8_t> a(size);
          uint64_t ga = 0;
          ASSERT_EQ(plain->Read(a.data(), size, &ga), KRD_OK) << step;
          ASSERT_EQ(std::memcmp(a.data(), lent, size), 0) << step;
        }
      } else {
        // One read in ten asks for up to 299 bytes, the others for 0 to 11, so empty reads occur
        // too.
        const uint64_t size = rng() % 10 == 0 ? rng() % 300 : rng() % 12;
        // The extra byte keeps the vectors from being empty when the size is 0.
        std::vector<uint8_t> a(size + 1), b(size + 1);
        uint64_t ga = 0, gb = 0;
        ASSERT_EQ(plain->Read(a.data(), size, &ga), ahead->Read(b.data(), size, &gb)) << step;
        ASSERT_EQ(ga, gb) << step;
        ASSERT_EQ(std::memcmp(a.data(), b.data(), ga), 0) << step;
      }
      // The file under the reading-ahead helper may stand further on than the caller has read; the
      // position reported must be the caller's.
      int32_t pa = -1, pb = -1;
      ASSERT_EQ(plain->Seek(0, KRD_SEEK_CURRENT, &pa), ahead->Seek(0, KRD_SEEK_CURRENT, &pb));
      ASSERT_EQ(pa, pb) << step;
      ASSERT_EQ(plain->IsSequenceBroken(), ahead->IsSequenceBroken()) << step;
      ASSERT_EQ(plain->GetChecksum(), ahead->GetChecksum()) << step;
    }
  }
}

TEST(StorageChecksumHelperTest, PassesTheRestToTheLowerStorage) {
  TempFolder dir;
  auto file = Create(dir, "pass");
  auto helper = Helper(file.get(), true);
  EXPECT_EQ(helper->GetType(), KRD_STORAGE_TYPE_CHECKSUM_HELPER);
  EXPECT_EQ(helper->GetMode(), 7);
  ASSERT_EQ(helper->Resize(10), KRD_OK);
  EXPECT_EQ(helper->GetSize(), 10u);
  KRDRef<KRDStorage> lower;
  helper->GetLowerStorage(&lower);
  EXPECT_EQ(lower.get(), file.get());
  KRDRef<KRDStorage> clone;
  // The clone is of the file beneath, not of the helper: it has the native file's type and keeps
  // no checksum.
  ASSERT_EQ(helper->Clone(&clone), KRD_OK);
  EXPECT_EQ(clone->GetType(), KRD_STORAGE_TYPE_NATIVE_FILE);
  EXPECT_EQ(Helper(nullptr, false)->GetMode(), 0);
}

TEST(DummyStorageTest, CountsWithoutKeepingBytes) {
  auto dummy = KRDRef<DummyStorage>::Make();
  uint64_t done = 0;
  for (uint64_t n : {2, 5, 8}) {
    // A null buffer is accepted because the bytes are never looked at; only the lengths add up, 2
    // + 5 + 8 = 15.
    ASSERT_EQ(dummy->Write(nullptr, n, &done), KRD_OK);
    EXPECT_EQ(done, n);
  }
  EXPECT_EQ(dummy->GetSize(), 15u);
  uint64_t got = 0;
  EXPECT_EQ(dummy->Read(nullptr, 4, &got), KRD_NO_MORE_DATA);  // at the end
  EXPECT_EQ(got, 0u);
  ASSERT_EQ(dummy->Seek(10, KRD_SEEK_BEGIN, nullptr), KRD_OK);
  EXPECT_EQ(dummy->Read(nullptr, 4, &got), KRD_OK);
  // Reading does not move the dummy's position. The read before left it at 10, so 15 - 10 = 5
  // bytes are found here, not 1.
  EXPECT_EQ(dummy->Read(nullptr, 8, &got), KRD_NO_MORE_DATA);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(dummy->Seek(16, KRD_SEEK_BEGIN, nullptr), KRD_INVALID_SEEK);
  EXPECT_EQ(dummy->Resize(3), KRD_NOT_SUPPORT_ERROR);
  KRDRef<KRDStorage> clone;
  EXPECT_EQ(dummy->Clone(&clone), KRD_NOT_SUPPORT_ERROR);
  EXPECT_EQ(dummy->GetMode(), 7);
  EXPECT_EQ(dummy->GetType(), KRD_STORAGE_TYPE_DUMMY);

  // A helper over a dummy storage measures what the helper would write.
  auto helper = Helper(dummy.get(), true);
  // The position was 10, so without this seek the 5 bytes would not extend the size from 15 to 20.
  // It comes before the reset so that the helper's sequence starts at the end.
  ASSERT_EQ(dummy->Seek(0, KRD_SEEK_END, nullptr), KRD_OK);
  helper->Reset();
  ASSERT_EQ(helper->Write("12345", 5, nullptr), KRD_OK);
  EXPECT_EQ(dummy->GetSize(), 20u);
}

// The same random mix of reads, writes and seeks applied to a file directly
// and to another file through a small buffer must give the same results.
TEST(BufferedStorageTest, BehavesLikeTheFileBeneathIt) {
  TempFolder dir;
  auto direct = Create(dir, "direct");
  auto file = Create(dir, "buffered");
  // The buffer of 64 is smaller than the largest operations, up to 199 bytes, so some fit in it
  // and others do not.
  auto buffered = KRDRef<BufferedStorage>::Make(file.get(), 64);
  std::mt19937 rng(42);
  std::vector<uint8_t> data(300), a(300), b(300);
  for (int step = 0; step < 3000; ++step) {
    const int op = static_cast<int>(rng() % 6);
    const uint64_t size = rng() % (rng() % 8 == 0 ? 200 : 20);
    // Reaches up to 9 bytes past the end, so refused offsets are compared too. The 10 also keeps
    // the divisor above 0 while the file is empty.
    const uint64_t offset = rng() % (direct->GetSize() + 10);  // for the positioned forms
    if (op == 4) {
      uint64_t ga = 0, gb = 0;
      ASSERT_EQ(direct->Read(a.data(), size, offset, &ga),
                buffered->Read(b.data(), size, offset, &gb))
          << step;
      ASSERT_EQ(ga, gb) << step;
      ASSERT_EQ(std::memcmp(a.data(), b.data(), ga), 0) << step;
    } else if (op == 5) {
      for (uint64_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(rng());
      uint64_t da = 0, db = 0;
      ASSERT_EQ(direct->Write(data.data(), size, offset, &da),
                buffered->Write(data.data(), size, offset, &db))
          << step;
      ASSERT_EQ(da, db) << step;
    } else if (op <= 1) {
      for (uint64_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(rng());
      uint64_t da = 0, db = 0;
      // Half of these take the room behind the pending writes when it is there.
      uint8_t* room = op == 1 ? buffered->WriteInPlace(static_cast<size_t>(size)) : nullptr;
      if (room) {
        // Filling the room completes the write on the buffered side, with no Write call after it.
        // The direct file gets the same bytes by a normal write.
        std::memcpy(room, data.data(), static_cast<size_t>(size));
        ASSERT_EQ(direct->Write(data.data(), size, &da), KRD_OK) << step;
        ASSERT_EQ(da, size) << step;
      } else {
        ASSERT_EQ(direct->Write(data.data(), size, &da), buffered->Write(data.data(), size, &db))
            << step;
        ASSERT_EQ(da, db) << step;
      }
    } else if (op == 2) {
      uint64_t ga = 0, gb = 0;
      ASSERT_EQ(direct->Read(a.data(), size, &ga), buffered->Read(b.data(), size, &gb)) << step;
      ASSERT_EQ(ga, gb) << step;
      ASSERT_EQ(std::memcmp(a.data(), b.data(), ga), 0) << step;
    } else {
      const int32_t origin = static_cast<int32_t>(rng() % 3);
      // Offsets from -100 to 99 often point outside the file. Both outputs start at -1, so they
      // also match when a refused seek writes neither.
      const int32_t offset = static_cast<int32_t>(rng() % 200) - 100;
      int32_t pa = -1, pb = -1;
      ASSERT_EQ(direct->Seek(offset, origin, &pa), buffered->Seek(offset, origin, &pb)) << step;
      ASSERT_EQ(pa, pb) << step;
    }
    // The buffered size has to include writes that have not reached the file yet.
    ASSERT_EQ(direct->GetSize(), buffered->GetSize()) << step;
  }
  // Pending writes are still in memory, so the files can be compared only after a flush.
  ASSERT_EQ(buffered->Flush(), KRD_OK);
  EXPECT_EQ(ReadAll(dir.File("direct")), ReadAll(dir.File("buffered")));
}

TEST(BufferedStorageTest, AFailedWriteBelowShowsAtFlush) {
  TempFolder dir;
  WriteAll(dir.File("ro"), {1, 2, 3});
  KRDRef<KRDNativeFile> file;
  ASSERT_EQ(CreateNativeFile(dir.Wide("ro"), KRD_OPEN_READ | KRD_SHARE_READ, &file), KRD_OK);
  auto buffered = KRDRef<BufferedStorage>::Make(file.get());
  // Succeeds although the file is read-only: the bytes are just taken into the buffer, and the
  // file is not asked until the flush.
  EXPECT_EQ(buffered->Write("xy", 2, 3, nullptr), KRD_OK);
  EXPECT_EQ(buffered->Flush(), KRD_INVALID_OPERATION);
  EXPECT_EQ(ReadAll(dir.File("ro")).size(), 3u);
}

}  // namespace
}  // namespace corvane::vantor
