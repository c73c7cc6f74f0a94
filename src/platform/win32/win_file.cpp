#include "platform/win32/win_file.h"

#include <aclapi.h>
#include <sddl.h>

#include "platform/code_page.h"

namespace corvane::vantor::win32 {
namespace {

// Paths shorter than this work in the plain form everywhere (CreateDirectoryW
// allows MAX_PATH less 12 characters, room for an 8.3 file name).
constexpr size_t kPlainPathLimit = MAX_PATH - 12;

std::errc ConditionOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
      return std::errc::no_such_file_or_directory;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANNOT_MAKE:
      return std::errc::permission_denied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return std::errc::file_exists;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return std::errc::not_enough_memory;
    case ERROR_INVALID_HANDLE:
      return std::errc::bad_file_descriptor;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
      return std::errc::invalid_argument;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::errc::no_space_on_device;
    case ERROR_DIR_NOT_EMPTY:
      return std::errc::directory_not_empty;
    case ERROR_NOT_SAME_DEVICE:
      return std::errc::cross_device_link;
    case ERROR_TOO_MANY_OPEN_FILES:
      return std::errc::too_many_files_open;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return std::errc::filename_too_long;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return std::errc::not_supported;
    case ERROR_DIRECTORY:
      return std::errc::not_a_directory;
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_CANT_ACCESS_FILE:
      return std::errc::too_many_symbolic_link_levels;
    case ERROR_TOO_MANY_LINKS:
      return std::errc::too_many_links;
    case ERROR_OPERATION_ABORTED:
      return std::errc::operation_canceled;
    case ERROR_BUSY:
      return std::errc::device_or_resource_busy;
    case ERROR_PRIVILEGE_NOT_HELD:
      return std::errc::operation_not_permitted;
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
      return std::errc::io_error;
    default:
      return std::errc{};
  }
}

class WindowsErrorCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }
  std::string message(int value) const override {
    return WindowsErrorText(static_cast<DWORD>(value));
  }
  std::error_condition default_error_condition(int value) const noexcept override {
    const std::errc condition = ConditionOf(static_cast<DWORD>(value));
    if (condition == std::errc{}) return {value, *this};
    return std::make_error_condition(condition);
  }
};

std::vector<unsigned char> TokenPart(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  DWORD size = 0;
  ::GetTokenInformation(token, what, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, what, buffer.data(), size, &size)) buffer.clear();
  return buffer;
}

std::wstring SidString(PSID sid) {
  LPWSTR text = nullptr;
  if (!sid || !::ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring out = text;
  ::LocalFree(text);
  return out;
}

}  // namespace

const std::error_category& WindowsErrorCategory() noexcept {
  static const WindowsErrorCategoryImpl category;  // stateless; the category is its address
  return category;
}

std::string WindowsErrorText(DWORD code) {
  LPWSTR text = nullptr;
  constexpr DWORD kFlags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD n = ::FormatMessageW(kFlags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  if (n == 0) {
    n = ::FormatMessageW(kFlags, nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  }
  if (n == 0 || !text) return "Windows error " + std::to_string(code);
  std::wstring message(text, n);
  ::LocalFree(text);
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  return WideToUtf8(message);
}

std::wstring OsPath(const std::string& utf8) {
  if (utf8.find('\0') != std::string::npos) return {};
  std::wstring wide = Utf8ToWide(utf8);
  if (wide.size() < kPlainPathLimit || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  // The prefixed form is taken literally: absolute, '\' only, no "." or "..".
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD n = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (n == 0 || n >= needed) return wide;
  full.resize(n);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::error_code OpenNoFollow(const std::string& path, const OpenRequest& request, OpenedFile* out) {
  const std::wstring os_path = OsPath(path);
  if (os_path.empty()) return WindowsError(ERROR_INVALID_NAME);
  // A folder opens only with backup semantics; the point itself, not its
  // target, with FILE_FLAG_OPEN_REPARSE_POINT.
  HANDLE h = ::CreateFileW(
      os_path.c_str(), request.access, request.share, request.security, request.disposition,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastWindowsError();
  const DWORD created_error = ::GetLastError();
  out->handle = UniqueHandle(h);
  // OPEN_ALWAYS and CREATE_ALWAYS say ERROR_ALREADY_EXISTS when the file was there.
  out->created = request.disposition == CREATE_NEW ||
                 ((request.disposition == OPEN_ALWAYS || request.disposition == CREATE_ALWAYS) &&
                  created_error != ERROR_ALREADY_EXISTS);
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    out->kind = FoundKind::kNotRegular;
    return {};
  }
  if (!::GetFileInformationByHandle(h, &out->info)) {
    const std::error_code error = LastWindowsError();
    out->handle.reset();
    return error;
  }
  const DWORD attributes = out->info.dwFileAttributes;
  out->kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? FoundKind::kReparse
              : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? FoundKind::kNotRegular
                                                          : FoundKind::kRegular;
  return {};
}

std::error_code RefusalError(FoundKind kind) {
  return WindowsError(kind == FoundKind::kReparse ? ERROR_CANT_RESOLVE_FILENAME
                                                  : ERROR_INVALID_PARAMETER);
}

CreationSecurity::CreationSecurity(CreationAccess access, bool folder) {
  const TokenIdentity identity;
  const std::wstring user = SidString(identity.user());
  if (user.empty()) {
    error_ = LastWindowsError();
    if (!error_) error_ = WindowsError(ERROR_NO_TOKEN);
    return;
  }
  // P: protected, nothing inherited from the folder. OICI: a folder's
  // grants pass to what is created in it. 0x1200a9: read and traverse.
  const std::wstring inherit = folder ? L"OICI" : L"";
  std::wstring sddl = L"D:P(A;" + inherit + L";FA;;;" + user + L")";
  if (access == CreationAccess::kReadableByOthers) {
    sddl += L"(A;" + inherit + (folder ? L";0x1200a9;;;WD)" : L";FR;;;WD)");
  }
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor_, nullptr)) {
    error_ = LastWindowsError();
    descriptor_ = nullptr;
    return;
  }
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = descriptor_;
  attributes_.bInheritHandle = FALSE;
}

CreationSecurity::~CreationSecurity() {
  if (descriptor_) ::LocalFree(descriptor_);
}

PACL CreationSecurity::dacl() const {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL acl = nullptr;
  if (!descriptor_ || !::GetSecurityDescriptorDacl(descriptor_, &present, &acl, &defaulted)) {
    return nullptr;
  }
  return present ? acl : nullptr;
}

TokenIdentity::TokenIdentity() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  user_ = TokenPart(token, TokenUser);
  owner_ = TokenPart(token, TokenOwner);
  ::CloseHandle(token);
}

PSID TokenIdentity::user() const {
  return user_.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(user_.data())->User.Sid;
}

PSID TokenIdentity::default_owner() const {
  return owner_.empty() ? nullptr : reinterpret_cast<const TOKEN_OWNER*>(owner_.data())->Owner;
}

bool IsOwnedByProcessUser(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const TokenIdentity identity;
  const bool ours = owner != nullptr &&
                    ((identity.user() && ::EqualSid(owner, identity.user())) ||
                     (identity.default_owner() && ::EqualSid(owner, identity.default_owner())));
  ::LocalFree(descriptor);
  return ours;
}

bool IsOwnedByAdministration(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool administration =
      owner != nullptr && (::IsWellKnownSid(owner, WinLocalSystemSid) ||
                           ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
  ::LocalFree(descriptor);
  return administration;
}

std::error_code ClearReadOnly(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO basic{};  // zero times: left as they are
  attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)) {
    return LastWindowsError();
  }
  return {};
}

int64_t UnixSeconds(const FILETIME& time) {
  // FILETIME counts 100 ns steps from 1601-01-01.
  constexpr int64_t kEpochOffset = 116444736000000000LL;
  const int64_t ticks =
      (static_cast<int64_t>(time.dwHighDateTime) << 32) | static_cast<int64_t>(time.dwLowDateTime);
  return (ticks - kEpochOffset) / 10000000LL;
}

}  // namespace corvane::vantor::win32
