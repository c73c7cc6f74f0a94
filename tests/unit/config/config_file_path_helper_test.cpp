/*
 * Checks the searches that find the service INI, the CA bundle and the log INI in the module,
 * executable and current folders. FolderFileSystem points those three folder queries into a
 * temporary directory, or makes one fail, and leaves the other file operations real. The fixture's
 * Make hands it to the helper under test; the tests then lay out files and compare status, path,
 * error and skipped files. The certificate tests add the copy made in the system's temporary
 * folder, which they redirect through the environment.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/certificate_store_file_path_helper.h"
#include "config/handler_ini_config_file_path_helper.h"
#include "config/log_ini_config_file_path_helper.h"
#include "fs/native_path.h"
#include "platform/path_text.h"
#include "platform/process_info.h"
#include "support/planted_files.h"
#include "support/posix_only.h"
#include "support/scoped_state.h"
#include "support/temp_folder.h"

namespace {

namespace support = corvane::vantor::support;

namespace fs = std::filesystem;
using corvane::vantor::CertificateStoreFilePathHelper;
using corvane::vantor::ConfigFilePathHelperInterface;
using corvane::vantor::HandlerIniConfigFilePathHelper;
using corvane::vantor::KRD_FAIL;
using corvane::vantor::KRD_INVALID_PARAMS;
using corvane::vantor::KRD_NOT_FOUND;
using corvane::vantor::KRD_OK;
using corvane::vantor::KRDStatus;
using corvane::vantor::LogIniConfigFilePathHelper;
using FileSystem::FileOpError;

// Real file-system operations, except that the module, executable and current
// folders are the test's own (or fail with the given code), and the narrow
// access test can be made to fail.
class FolderFileSystem : public FileSystem::FileSystemOp {
 public:
  // Make fills this by position, so the order of the members matters.
  struct Folders {
    std::optional<std::wstring> module, executable, current;  // nullopt: fails
    bool access_fails = false;
  };
  explicit FolderFileSystem(const Folders& f) : f_(f) {}

  // The module handle is ignored. Each of the three queries has its own nonzero code (11, 22, 33),
  // so a failure can be told apart by its source and a check for a nonzero code holds.
  bool GetModulePath(const void*, std::wstring* out, FileOpError* e) override {
    return Give(f_.module, out, e, 11);
  }
  bool GetExecutablePath(std::wstring* out, FileOpError* e) override {
    return Give(f_.executable, out, e, 22);
  }
  bool GetCurrentPath(std::wstring* out, FileOpError* e) override {
    return Give(f_.current, out, e, 33);
  }
  bool Access(const std::string& path, int32_t mode, int32_t* code) override {
    // Reports the file as absent by its narrow path although it exists, which is what pushes the
    // certificate helper to make a copy. It applies to every path, the copy's own included.
    if (f_.access_fails) {
      *code = ENOENT;
      return false;
    }
    return FileSystemOp::Access(path, mode, code);
  }

 private:
  // On failure the output is left untouched and e must not be null, since the code and message are
  // the whole result.
  static bool Give(const std::optional<std::wstring>& folder, std::wstring* out, FileOpError* e,
                   int32_t code) {
    if (!folder) {
      e->Set(code, "no folder");
      return false;
    }
    *out = support::JoinedPath(*folder, L"");  // ending in the separator, as the real ones
    return true;
  }
  Folders f_;
};

enum class Kind { kIni, kCert, kLog };

// Which of the test's folders hold the file, and what the search should give.
struct SearchCase {
  const char* name;
  Kind kind;
  bool in_module, in_executable, in_current;
  // Passes a null module handle to the helper, which then leaves the module folder out of its
  // search.
  bool null_module;
  const char* fail;  // "module", "executable", "current" or nullptr
  KRDStatus status;
  // Also the first part of the expected path: "module" with Kind::kIni means module/vantorlib.ini
  // under the temporary folder.
  const char* found_in;  // folder expected to hold the result, or nullptr
};

class PathHelperTest : public ::testing::Test {
 protected:
  // FolderFileSystem never looks at this value, so with it only null or not null makes a
  // difference.
  const void* const kModule = corvane::vantor::OwnModuleHandle();

  // Builds a helper over the fake folders. The specific folder reaches the certificate helper
  // only; the other kinds ignore it.
  std::unique_ptr<ConfigFilePathHelperInterface> Make(Kind kind, bool null_module, const char* fail,
                                                      bool access_fails = false,
                                                      std::wstring specific = L"") {
    FolderFileSystem::Folders f{tmp_.Wide("module"), tmp_.Wide("executable"), tmp_.Wide("current"),
                                access_fails};
    // The null test has to come first, because building a std::string from a null pointer is
    // undefined. An emptied optional is what makes Give fail for that folder.
    if (fail && std::string(fail) == "module") f.module.reset();
    if (fail && std::string(fail) == "executable") f.executable.reset();
    if (fail && std::string(fail) == "current") f.current.reset();
    // Ownership moves into the helper, so each one has its own file system and the settings of one
    // search cannot reach another.
    auto ops = std::make_unique<FolderFileSystem>(f);
    const void* module = null_module ? nullptr : kModule;
    auto log = corvane::vantor::GlobalNamedLog();
    switch (kind) {
      case Kind::kIni:
        return std::make_unique<HandlerIniConfigFilePathHelper>(*log, module, std::move(ops));
      case Kind::kCert:
        return std::make_unique<CertificateStoreFilePathHelper>(*log, specific, module,
                                                                std::move(ops));
      case Kind::kLog:
        return std::make_unique<LogIniConfigFilePathHelper>(*log, module, L"vantorlib_log.ini",
                                                            std::move(ops));
    }
    // Not reached for the three kinds, which all return inside the switch.
    return nullptr;
  }
  static const char* FileName(Kind kind) {
    return kind == Kind::kIni    ? "vantorlib.ini"
           : kind == Kind::kCert ? "curl-ca-bundle.crt"
                                 : "vantorlib_log.ini";
  }

  support::TempFolder tmp_;
};

// A folder without the file passes the search on, but a folder that cannot be determined ends it
// with KRD_FAIL, even when a later one holds the file. A failure counts only if the search gets
// that far: with the file in the module folder, a failing executable query still gives KRD_OK. For
// the same reason a failing module query does no harm when the module handle is null.
TEST_F(PathHelperTest, SearchOrder) {
  const SearchCase cases[] = {
      // Service INI: module, executable, current.
      {"ini module first", Kind::kIni, true, true, true, false, nullptr, KRD_OK, "module"},
      {"ini executable", Kind::kIni, false, true, true, false, nullptr, KRD_OK, "executable"},
      {"ini current", Kind::kIni, false, false, true, false, nullptr, KRD_OK, "current"},
      {"ini nowhere", Kind::kIni, false, false, false, false, nullptr, KRD_NOT_FOUND, nullptr},
      {"ini null module skips it", Kind::kIni, true, true, false, true, nullptr, KRD_OK,
       "executable"},
      {"ini module failure ends the search", Kind::kIni, false, true, true, false, "module",
       KRD_FAIL, nullptr},
      {"ini module failure ignored when null", Kind::kIni, false, true, false, true, "module",
       KRD_OK, "executable"},
      {"ini executable failure", Kind::kIni, false, false, true, false, "executable", KRD_FAIL,
       nullptr},
      {"ini current failure", Kind::kIni, false, false, true, false, "current", KRD_FAIL, nullptr},
      {"ini found before a failing folder", Kind::kIni, true, false, false, false, "executable",
       KRD_OK, "module"},
      // Bundle: executable, module, current.
      {"cert executable first", Kind::kCert, true, true, true, false, nullptr, KRD_OK,
       "executable"},
      {"cert module", Kind::kCert, true, false, true, false, nullptr, KRD_OK, "module"},
      {"cert null module skips it", Kind::kCert, true, false, true, true, nullptr, KRD_OK,
       "current"},
      {"cert nowhere", Kind::kCert, false, false, false, false, nullptr, KRD_NOT_FOUND, nullptr},
      {"cert module failure", Kind::kCert, false, false, true, false, "module", KRD_FAIL, nullptr},
      // Log INI: executable, module, current.
      {"log executable first", Kind::kLog, true, true, true, false, nullptr, KRD_OK, "executable"},
      {"log module", Kind::kLog, true, false, true, false, nullptr, KRD_OK, "module"},
      {"log current", Kind::kLog, false, false, true, true, nullptr, KRD_OK, "current"},
      {"log nowhere", Kind::kLog, false, false, false, false, nullptr, KRD_NOT_FOUND, nullptr},
      {"log executable failure", Kind::kLog, true, false, false, false, "executable", KRD_FAIL,
       nullptr},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows share one temporary folder, so a file left by the row before could be found in this
    // one. Removing the root also removes the three folders, which are therefore made again.
    fs::remove_all(tmp_.path());
    for (const char* dir : {"module", "executable", "current"})
      fs::create_directories(tmp_.At(dir));
    if (c.in_module) tmp_.Write(std::string("module/") + FileName(c.kind), "m");
    if (c.in_executable) tmp_.Write(std::string("executable/") + FileName(c.kind), "e");
    if (c.in_current) tmp_.Write(std::string("current/") + FileName(c.kind), "c");

    auto helper = Make(c.kind, c.null_module, c.fail);
    // A leftover value, so that a row that finds its file passes only if the search really writes
    // the path.
    std::wstring path = L"stale";
    FileOpError error;
    EXPECT_EQ(helper->SearchConfigPath(&path, &error), c.status);
    if (c.found_in) {
      EXPECT_EQ(path, tmp_.Wide(std::string(c.found_in) + "/" + FileName(c.kind)));
    }
    // The code and text set by the fake must come through the helper to the caller. Rows that end
    // in KRD_NOT_FOUND make no claim about the error.
    if (c.status == KRD_FAIL) {
      EXPECT_NE(error.code, 0);
      EXPECT_EQ(error.message, "no folder");
    }
    // Runs for every row, the failing folders included, so a null output is refused ahead of any
    // other result.
    EXPECT_EQ(helper->SearchConfigPath(nullptr, &error), KRD_INVALID_PARAMS);
  }
}

TEST_F(PathHelperTest, FileNames) {
  EXPECT_EQ(Make(Kind::kIni, false, nullptr)->GetConfigFileName(), L"vantorlib.ini");
  EXPECT_EQ(Make(Kind::kCert, false, nullptr)->GetConfigFileName(), L"curl-ca-bundle.crt");
  EXPECT_EQ(Make(Kind::kLog, false, nullptr)->GetConfigFileName(), L"vantorlib_log.ini");
}

// Whatever sits under the name in the first folder searched, only a regular
// file of root's (or the process's own user), not writable by group or others,
// is used; anything else is skipped with the reason, and the search goes on to
// the good file further down the order.
TEST_F(PathHelperTest, OnlyTrustedFilesAreUsed) {
  for (const Kind kind : {Kind::kIni, Kind::kCert, Kind::kLog}) {
    // The folder each kind searches first. The planted file must sit there, or the good file could
    // be found before the search ever met it.
    const std::string first = kind == Kind::kIni ? "module" : "executable";
    for (const support::PlantCase& c : support::PlantCases()) {
      SCOPED_TRACE(std::string(FileName(kind)) + ": " + c.name);
      fs::remove_all(tmp_.path());
      for (const char* dir : {"module", "executable", "current"}) {
        fs::create_directories(tmp_.At(dir));
      }
      support::PlantAt(tmp_.At(first + "/" + FileName(kind)), c.plant, "[VTDL_FILE]\n");
      // The current folder comes last for all three kinds, so reaching this file shows that the
      // search went on past the planted one.
      support::PlantAt(tmp_.At(std::string("current/") + FileName(kind)),
                       support::Plant::kRootFile0644, "[VTDL_FILE]\n");

      auto helper = Make(kind, false, nullptr);
      std::wstring path;
      ASSERT_EQ(helper->SearchConfigPath(&path, nullptr), KRD_OK);
      // A null reason marks a plant that is acceptable and must itself be the result; with a
      // reason, the file in the current folder is expected.
      const std::string used = c.why ? "current" : first;
      EXPECT_EQ(path, tmp_.Wide(used + "/" + FileName(kind)));
      if (c.why == nullptr) {
        EXPECT_TRUE(helper->SkippedFiles().empty());
        continue;
      }
      // Exactly one entry, though the search also passed a folder in between that holds nothing: a
      // missing file is not reported as skipped.
      ASSERT_EQ(helper->SkippedFiles().size(), 1u);
      const std::string& why = helper->SkippedFiles()[0];
      // The entry must name the full path of the file as well as the reason, in UTF-8.
      EXPECT_NE(why.find(corvane::vantor::PathToUtf8(tmp_.At(first + "/" + FileName(kind)))),
                std::string::npos)
          << why;
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

// The executable folder is normally the first for the bundle, so putting a second bundle there
// shows that the specific folder goes ahead of it.
TEST_F(PathHelperTest, CertificateSpecificFolderComesFirst) {
  tmp_.Write("specific/curl-ca-bundle.crt", "s");
  tmp_.Write("executable/curl-ca-bundle.crt", "e");
  auto helper = Make(Kind::kCert, false, nullptr, false, tmp_.Wide("specific"));
  std::wstring path;
  EXPECT_EQ(helper->SearchConfigPath(&path, nullptr), KRD_OK);
  EXPECT_EQ(path, tmp_.Wide("specific/curl-ca-bundle.crt"));

  // A specific folder without the file falls through to the others.
  auto other = Make(Kind::kCert, false, nullptr, false, tmp_.Wide("elsewhere"));
  EXPECT_EQ(other->SearchConfigPath(&path, nullptr), KRD_OK);
  // The variable still held the path from the first search, so this also shows that it was
  // replaced.
  EXPECT_EQ(path, tmp_.Wide("executable/curl-ca-bundle.crt"));
}

// The real folder queries: the current folder is the one place a test controls.
TEST_F(PathHelperTest, RealFoldersFindTheCurrentFolder) {
  // The module and executable folders are searched before the current one, so the test relies on
  // neither of the real ones holding files of these names.
  tmp_.Write("vantorlib.ini", "[VTDL_FILE]\n");
  tmp_.Write("vantorlib_log.ini", "");
  support::ScopedCurrentPath cwd(tmp_.path());
  // Read back after the change of folder, because the system may spell the path differently from
  // the temporary folder's own name, for example with links resolved.
  const std::wstring here = FileSystem::WidePath(fs::current_path());
  auto log = corvane::vantor::GlobalNamedLog();
  std::wstring path;
  // With no file system passed in, the helper uses its default one and the folders are the real
  // ones.
  HandlerIniConfigFilePathHelper ini(*log, corvane::vantor::OwnModuleHandle());
  ASSERT_EQ(ini.SearchConfigPath(&path, nullptr), KRD_OK);
  EXPECT_EQ(path, support::JoinedPath(here, L"vantorlib.ini"));
  LogIniConfigFilePathHelper log_ini(*log, nullptr, L"vantorlib_log.ini");
  ASSERT_EQ(log_ini.SearchConfigPath(&path, nullptr), KRD_OK);
  EXPECT_EQ(path, support::JoinedPath(here, L"vantorlib_log.ini"));
  CertificateStoreFilePathHelper cert(*log, L"", corvane::vantor::OwnModuleHandle());
  EXPECT_EQ(cert.SearchConfigPath(&path, nullptr), KRD_NOT_FOUND);
  // The path still held the log INI found just before, so a search that finds nothing must clear
  // it.
  EXPECT_TRUE(path.empty());
}

class CertificateCopyTest : public PathHelperTest {
 protected:
  // Only the temporary folder is made here; the tests create the others as they write files into
  // them.
  void SetUp() override { fs::create_directories(tmp_.At("temp")); }
  fs::path Temp() const { return tmp_.At("temp"); }
};

TEST_F(CertificateCopyTest, CopyGoesToAFreshPrivateFolder) {
  const fs::path bundle = tmp_.Write("bundle/curl-ca-bundle.crt", "-----CERTS-----");
  // Whatever another user planted under the well-known name stays untouched.
  const fs::path decoy = tmp_.Write("decoy", "planted");
  // If the copy were written straight to the well-known name, it would go through this link and
  // overwrite the decoy.
  if (support::kPosixModes) {
    fs::create_symlink(decoy, Temp() / "curl-ca-bundle.crt");
  } else {
    // (Wine makes no symbolic links, and a Windows user needs a privilege
    // for them: there the plant is a file of that name.)
    fs::copy_file(decoy, Temp() / "curl-ca-bundle.crt");
  }

  // Has to be in place before the first copy, since it decides which temporary folder the helper
  // is given.
  support::ScopedTempFolderEnv env(Temp());
  CertificateStoreFilePathHelper helper(*corvane::vantor::GlobalNamedLog(), L"", nullptr);
  std::wstring first, second;
  FileOpError error;
  ASSERT_TRUE(helper.CopyFileToSystemTempFolder(FileSystem::WidePath(bundle), &first, &error))
      << error.message;
  ASSERT_TRUE(helper.CopyFileToSystemTempFolder(FileSystem::WidePath(bundle), &second, &error));
  // Every call makes a folder of its own, even for the same bundle, so a later copy cannot replace
  // one still in use.
  EXPECT_NE(first, second);

  const fs::path copy = FileSystem::NativePath(first);
  EXPECT_EQ(copy.filename(), "curl-ca-bundle.crt");
  // In the temporary folder as the system names it (on Windows with its drive).
  EXPECT_EQ(copy.parent_path().parent_path(), fs::path(support::SystemSpelling(Temp())));
  // The copy lies two levels down, as temp/vantorlib-ca-.../curl-ca-bundle.crt. A search for the
  // prefix limited to position 0 returns 0 only if the name starts with it.
  EXPECT_EQ(copy.parent_path().filename().string().rfind("vantorlib-ca-", 0), 0u);
  // Owner-only access, 0700, keeps other users from reading or swapping the file. The status is
  // taken without following links, so a link in place of the folder would not pass for one.
  if (support::kPosixModes) {
    EXPECT_EQ(fs::symlink_status(copy.parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);
  }
  EXPECT_EQ(support::TempFolder::Read(copy), "-----CERTS-----");
  EXPECT_EQ(support::TempFolder::Read(decoy), "planted");
  // Covers the branch without links, where the plant is a separate file and the decoy could not
  // show an overwrite.
  EXPECT_EQ(support::TempFolder::Read(Temp() / "curl-ca-bundle.crt"), "planted");
}

TEST_F(CertificateCopyTest, CopyFailures) {
  CertificateStoreFilePathHelper helper(*corvane::vantor::GlobalNamedLog(), L"", nullptr);
  std::wstring out = L"stale";
  FileOpError error;
  {
    support::ScopedTempFolderEnv env(Temp());
    EXPECT_FALSE(helper.CopyFileToSystemTempFolder(tmp_.Wide("no-such-bundle"), &out, &error));
    // The stale text must be gone, so that a caller who misses the false result has no old path to
    // use.
    EXPECT_TRUE(out.empty());
    EXPECT_NE(error.code, 0);
    EXPECT_TRUE(fs::is_empty(Temp())) << "the private folder is removed again";
  }
  {
    support::ScopedTempFolderEnv env(tmp_.At("missing-temp"));
    // The source exists this time, which leaves the missing temporary folder as the only cause of
    // failure.
    tmp_.Write("b.crt", "x");
    // Without this, the code left by the first failure would satisfy the check below.
    error.Clear();
    EXPECT_FALSE(helper.CopyFileToSystemTempFolder(tmp_.Wide("b.crt"), &out, &error));
    EXPECT_NE(error.code, 0);
  }
}

// A bundle whose narrow path does not reach it is used through its copy.
TEST_F(CertificateCopyTest, SearchFallsBackToTheCopy) {
  tmp_.Write("executable/curl-ca-bundle.crt", "CA");
  support::ScopedTempFolderEnv env(Temp());
  std::wstring path;
  FileOpError error;

  auto direct = Make(Kind::kCert, false, nullptr, /*access_fails=*/false);
  ASSERT_EQ(direct->SearchConfigPath(&path, &error), KRD_OK);
  EXPECT_EQ(path, tmp_.Wide("executable/curl-ca-bundle.crt"));
  // A bundle that can be reached by its narrow path is used in place, and no copy is left behind.
  EXPECT_TRUE(fs::is_empty(Temp()));

  auto copied = Make(Kind::kCert, false, nullptr, /*access_fails=*/true);
  // The wide path still finds the bundle and only the narrow access test fails, so the search
  // succeeds with the path of the copy instead of the original.
  ASSERT_EQ(copied->SearchConfigPath(&path, &error), KRD_OK) << error.message;
  const fs::path copy = FileSystem::NativePath(path);
  EXPECT_EQ(copy.parent_path().parent_path(), fs::path(support::SystemSpelling(Temp())));
  EXPECT_EQ(support::TempFolder::Read(copy), "CA");
}

}  // namespace
