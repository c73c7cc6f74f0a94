#include "logging/log_msg_helper.h"

#include <fmt/format.h>

#include "common/krd_status.h"

namespace corvane::vantor {

LogMsgHelper::LogMsgHelper()
    : names_{
          {KRD_OK, "KRD_OK"},
          {KRD_FAIL, "KRD_FAIL"},
          {KRD_SYSTEM_ERROR, "KRD_SYSTEM_ERROR"},
          {KRD_INVALID_PARAMS, "KRD_INVALID_PARAMS"},
          {KRD_NO_MEMORY_ERROR, "KRD_NO_MEMORY_ERROR"},
          {KRD_NOT_ENABLE_ERROR, "KRD_NOT_ENABLE_ERROR"},
          {KRD_NOT_SUPPORT_ERROR, "KRD_NOT_SUPPORT_ERROR"},
          {KRD_NOT_FOUND, "KRD_NOT_FOUND"},
          {KRD_OUT_OF_BOUNDARY, "KRD_OUT_OF_BOUNDARY"},
          {KRD_EMPTY_ERROR, "KRD_EMPTY_ERROR"},
          {KRD_FULL_ERROR, "KRD_FULL_ERROR"},
          {KRD_NOT_INITIALIZED, "KRD_NOT_INITIALIZED"},
          {KRD_ALREADY_INITIALIZED, "KRD_ALREADY_INITIALIZED"},
          {KRD_OPEN_FAIL, "KRD_OPEN_FAIL"},
          {KRD_MORE_DATA, "KRD_MORE_DATA"},
          {KRD_NO_MORE_DATA, "KRD_NO_MORE_DATA"},
          {KRD_INVALID_SEEK, "KRD_INVALID_SEEK"},
          {KRD_INVALID_OPERATION, "KRD_INVALID_OPERATION"},
          {KRD_ERR_ACCESS_SHM, "KRD_ERR_ACCESS_SHM"},
          {KRD_RESOLVE_FAIL, "KRD_RESOLVE_FAIL"},
          {KRD_INVALID_CHECKSUM, "KRD_INVALID_CHECKSUM"},
          {KRD_BM_DUPLICATE, "KRD_BM_DUPLICATE"},
          {KRD_BM_CACHED, "KRD_BM_CACHED"},
          {KRD_NO_CACHE_ITEM, "KRD_NO_CACHE_ITEM"},
      } {}

const LogMsgHelper& LogMsgHelper::Instance() {
  static const LogMsgHelper instance;
  return instance;
}

std::string_view LogMsgHelper::Name(int32_t code) const {
  const auto it = names_.find(code);
  return it == names_.end() ? std::string_view() : it->second;
}

std::string LogMsgHelper::GetMsg(int32_t code) {
  const std::string_view name = Instance().Name(code);
  return fmt::format("{0}[0x{1:x}]({2})", code, static_cast<uint32_t>(code),
                     name.empty() ? std::string_view("UNDEFINED ERROR") : name);
}

}  // namespace corvane::vantor
