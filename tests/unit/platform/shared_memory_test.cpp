// Named shared memory: created zero-filled, attached by a second opener, its
// life on each platform, names refused, and (Windows) what else may hold the
// name and how a new section is secured.
#include "platform/shared_memory.h"

#include <cstring>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/pid_cache.h"

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#endif

namespace corvane::vantor {
namespace {

constexpr std::size_t kSize = 384;

class SharedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    // The process id keeps parallel runs apart and the counter keeps the tests of one run apart:
    // process 4711 uses VantorShmTest4711_0, then VantorShmTest4711_1.
    name_ = "VantorShmTest" + std::to_string(CachedProcessId()) + "_" + std::to_string(serial++);
    // Where an object outlives its process, an aborted run with the same process id could have
    // left this name behind, and the first Open would then answer kAttached.
    RemoveSharedMemory(name_);
  }
  void TearDown() override { RemoveSharedMemory(name_); }

  std::string name_;
};

TEST_F(SharedMemoryTest, CreatedZeroFilledThenAttachedByASecondOpener) {
  std::error_code error;
  SharedMemoryBlock first;
  ASSERT_EQ(first.Open(name_, kSize, &error), SharedMemoryOpen::kCreated) << error.message();
  ASSERT_EQ(first.size(), kSize);
  const auto* bytes = static_cast<const unsigned char*>(first.data());
  for (std::size_t i = 0; i < kSize; ++i) ASSERT_EQ(bytes[i], 0) << i;
  // Eight letters and no terminating zero, so the check below compares 8 bytes and not a string.
  std::memcpy(first.data(), "counters", 8);

  SharedMemoryBlock second;
  ASSERT_EQ(second.Open(name_, kSize, &error), SharedMemoryOpen::kAttached) << error.message();
  EXPECT_NE(second.data(), first.data());  // a mapping of its own
  EXPECT_EQ(std::memcmp(second.data(), "counters", 8), 0);
}

// Linux: the object stays after the last mapping, until removed. Windows: it
// goes with its last handle, and removing by name does nothing.
TEST_F(SharedMemoryTest, WhatIsLeftWhenTheLastOpenerCloses) {
  std::error_code error;
  {
    SharedMemoryBlock block;
    ASSERT_EQ(block.Open(name_, kSize, &error), SharedMemoryOpen::kCreated);
    std::memcpy(block.data(), "kept", 4);
  }
  SharedMemoryBlock again;
#ifdef _WIN32
  EXPECT_FALSE(RemoveSharedMemory(name_));
  ASSERT_EQ(again.Open(name_, kSize, &error), SharedMemoryOpen::kCreated);
  // A new section is zero-filled, so finding the old text here would mean the first object had
  // survived.
  EXPECT_NE(std::memcmp(again.data(), "kept", 4), 0);
#else
  ASSERT_EQ(again.Open(name_, kSize, &error), SharedMemoryOpen::kAttached);
  EXPECT_EQ(std::memcmp(again.data(), "kept", 4), 0);
  again.Close();
  // The first call takes the name away and the second finds nothing, so the Open that follows has
  // to make a new object.
  EXPECT_TRUE(RemoveSharedMemory(name_));
  EXPECT_FALSE(RemoveSharedMemory(name_));
  ASSERT_EQ(again.Open(name_, kSize, &error), SharedMemoryOpen::kCreated);
#endif
}

TEST_F(SharedMemoryTest, NamesWithSeparatorsAndEmptySizesAreRefused) {
  // The first three rows pair a bad name with a good size; the last pairs a good name with size 0,
  // so only the size can cause that refusal.
  const struct {
    std::string name;
    std::size_t size;
  } cases[] = {{"", kSize}, {"a/b", kSize}, {"a\\b", kSize}, {name_, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedMemoryBlock block;
    std::error_code error;
    EXPECT_EQ(block.Open(c.name, c.size, &error), SharedMemoryOpen::kFailed);
    EXPECT_EQ(error, std::make_error_code(std::errc::invalid_argument));
    EXPECT_EQ(block.data(), nullptr);
  }
}

#ifdef _WIN32

// The name taken by an object of another kind (an event) is not a section.
TEST_F(SharedMemoryTest, NameHeldByAnotherKindOfObjectIsNotUsed) {
  // Widening one char at a time is correct only because the name is plain ASCII: letters, digits
  // and underscores.
  const std::wstring object = L"Local\\" + std::wstring(name_.begin(), name_.end());
  // Events and sections share one namespace, so the name stays taken for as long as this handle is
  // open.
  const HANDLE squatter = CreateEventW(nullptr, TRUE, FALSE, object.c_str());
  ASSERT_NE(squatter, nullptr);
  SharedMemoryBlock block;
  std::error_code error;
  EXPECT_EQ(block.Open(name_, kSize, &error), SharedMemoryOpen::kNotRegular);
  EXPECT_EQ(block.data(), nullptr);
  CloseHandle(squatter);
}

// Owned by the user; the user may do everything, everyone else only read;
// nothing inherited.
TEST_F(SharedMemoryTest, NewSectionIsOwnedByTheUserAndReadableByEveryone) {
  // The block stays open for the whole test, since the section could not be opened by name once
  // its last handle was gone.
  SharedMemoryBlock block;
  std::error_code error;
  ASSERT_EQ(block.Open(name_, kSize, &error), SharedMemoryOpen::kCreated);
  const std::wstring object = L"Local\\" + std::wstring(name_.begin(), name_.end());
  const HANDLE section = OpenFileMappingW(READ_CONTROL, FALSE, object.c_str());
  ASSERT_NE(section, nullptr);
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  // owner and dacl point into sd, a copy separate from the section. The handle can therefore be
  // closed at once, but sd must be freed only after the last check that uses them.
  ASSERT_EQ(GetSecurityInfo(section, SE_KERNEL_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                            &dacl, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  CloseHandle(section);

  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  unsigned char user_buffer[256];
  DWORD size = sizeof user_buffer;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user_buffer, size, &size));
  CloseHandle(token);
  const PSID user = reinterpret_cast<TOKEN_USER*>(user_buffer)->User.Sid;
  EXPECT_TRUE(EqualSid(owner, user));

  unsigned char everyone[SECURITY_MAX_SID_SIZE];
  DWORD everyone_size = sizeof everyone;
  ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, everyone, &everyone_size));
  // A null DACL would grant full access to everyone, and the next line reads through the pointer.
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 2);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    // The type is checked first because the SID is read in place at SidStart, which holds for this
    // entry layout.
    ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Header.AceFlags & INHERITED_ACE, 0);
    const PSID who = reinterpret_cast<PSID>(&ace->SidStart);
    if (EqualSid(who, user)) {
      EXPECT_EQ(ace->Mask & SECTION_ALL_ACCESS, static_cast<DWORD>(SECTION_ALL_ACCESS));
    } else {
      EXPECT_TRUE(EqualSid(who, everyone));
      EXPECT_EQ(ace->Mask & (SECTION_MAP_WRITE | WRITE_DAC | WRITE_OWNER | DELETE), 0u);
      EXPECT_NE(ace->Mask & SECTION_MAP_READ, 0u);
    }
  }
  LocalFree(sd);
}

#else

TEST_F(SharedMemoryTest, NameHeldByAnotherKindOfObjectIsNotUsed) {
  GTEST_SKIP() << "Windows only: on Linux the objects planted in /dev/shm are tried by the "
                  "counter block's tests, in a private /dev/shm";
}

TEST_F(SharedMemoryTest, NewSectionIsOwnedByTheUserAndReadableByEveryone) {
  GTEST_SKIP() << "Windows only: on Linux the mode 0644 and the owner are checked by the "
                  "counter block's tests";
}

#endif

}  // namespace
}  // namespace corvane::vantor
