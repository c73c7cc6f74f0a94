// A host that loads the library at run time and unloads it: after deleting
// its handles (the library goes), and with a started query handle left (a
// misuse the library survives: it keeps its own module loaded while a handle
// exists, since the handle's threads run its code). In both cases the unload
// and the process's end neither hang nor crash; ctest's time-out would catch
// a hang. This program does not link the library: it is loaded here only.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>

#include "support/loaded_library.h"
#include "support/temp_folder.h"
#include "vantorlib.h"

#ifndef VANTOR_LIBRARY_FILE
#error "VANTOR_LIBRARY_FILE names the library file to load"
#endif

namespace corvane::vantor::support {
namespace {

const std::filesystem::path kLibrary = VANTOR_LIBRARY_FILE;

struct Functions {
  decltype(&vtCreateHandle) create = nullptr;
  decltype(&vtSetConfigString) set_string = nullptr;
  decltype(&vtStartService) start = nullptr;
  decltype(&vtDeleteHandle) remove = nullptr;

  explicit Functions(const LoadedLibrary& library)
      : create(library.Find<decltype(vtCreateHandle)>("vtCreateHandle")),
        set_string(library.Find<decltype(vtSetConfigString)>("vtSetConfigString")),
        start(library.Find<decltype(vtStartService)>("vtStartService")),
        remove(library.Find<decltype(vtDeleteHandle)>("vtDeleteHandle")) {}
  bool complete() const { return create && set_string && start && remove; }
};

// A started query handle (its workers running) with its files in `data`.
uint64_t StartQueryHandle(const Functions& vt, const TempFolder& data) {
  uint64_t handle = 0;
  EXPECT_EQ(vt.create(VTDL_FILE, VTDL_QUERY, &handle), VTDL_OK);
  EXPECT_EQ(vt.set_string(handle, VTDL_CONFIG_KEY_DATA_PATH, data.Wide().c_str()), VTDL_OK);
  EXPECT_EQ(vt.set_string(handle, VTDL_CONFIG_KEY_SERVER_HOST, L"127.0.0.1:9"), VTDL_OK);
  EXPECT_EQ(vt.start(handle), VTDL_OK);
  return handle;
}

// The library is loaded and called on a thread of its own that ends before
// the unload: the library's per-thread objects (its static constructors make
// some on the loading thread) are gone by then. On Linux a library whose
// thread_local objects still live on some thread is unloaded only when that
// thread ends.
template <typename F>
void OnAThreadOfItsOwn(F&& calls) {
  std::thread(std::forward<F>(calls)).join();
}

TEST(LibraryUnload, AfterItsHandlesAreDeleted) {
  const TempFolder data("vt-unload-");
  std::unique_ptr<LoadedLibrary> library;
  OnAThreadOfItsOwn([&] {
    library = std::make_unique<LoadedLibrary>(kLibrary);
    ASSERT_TRUE(library->loaded()) << library->error();
    const Functions vt(*library);
    ASSERT_TRUE(vt.complete());
    const uint64_t handle = StartQueryHandle(vt, data);
    EXPECT_EQ(vt.remove(handle), VTDL_OK);
  });
  ASSERT_TRUE(library && library->loaded());
  library->Unload();
#ifndef _WIN32
  // The library gave back the reference its handle held. (On Windows OpenSSL,
  // linked into the DLL, pins it once set up, unless built "no-pinshared".)
  EXPECT_FALSE(LoadedLibrary::IsLoaded(kLibrary));
#endif
}

TEST(LibraryUnload, WithAStartedHandleLeft) {
  const TempFolder data("vt-unload-");
  std::unique_ptr<LoadedLibrary> library;
  OnAThreadOfItsOwn([&] {
    library = std::make_unique<LoadedLibrary>(kLibrary);
    ASSERT_TRUE(library->loaded()) << library->error();
    const Functions vt(*library);
    ASSERT_TRUE(vt.complete());
    (void)StartQueryHandle(vt, data);
  });
  ASSERT_TRUE(library && library->loaded());
  library->Unload();
  // The handle's reference keeps the code its workers run mapped; the
  // process then ends with the library still loaded and its workers idle.
  EXPECT_TRUE(LoadedLibrary::IsLoaded(kLibrary));
}

}  // namespace
}  // namespace corvane::vantor::support
