/*
 * Turns a storage status into log text by asking LogMsgHelper.
 */
#include "storage/krd_storage.h"

#include "logging/log_msg_helper.h"

namespace corvane::vantor {

std::string StorageStatusText(KRDStatus status) { return LogMsgHelper::GetMsg(status); }

}  // namespace corvane::vantor
