#include "storage/krd_storage.h"

#if __has_include("logging/log_msg_helper.h")
#include "logging/log_msg_helper.h"
#define VANTOR_HAVE_LOG_MSG_HELPER 1
#endif

namespace corvane::vantor {

std::string StorageStatusText(KRDStatus status) {
#ifdef VANTOR_HAVE_LOG_MSG_HELPER
  return LogMsgHelper::GetMsg(status);
#else
  return std::to_string(status);
#endif
}

}  // namespace corvane::vantor
