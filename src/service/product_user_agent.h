// The product part of every User-Agent: either composed from five product
// settings and verified against fixed field patterns, or taken as configured.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/library_version.h"

namespace corvane::vantor {

class CCNamedLog;
class VtConfigure;

// "{ProductName};{ProductVersion};{ProductBuildNumber};{ServerGuid};{ClientGuid}".
std::wstring ComposeProductUserAgent(const VtConfigure& config, const CCNamedLog& log);

// Five ";"-separated fields: name and version non-empty, build digits, server
// GUID empty or a GUID, client GUID a GUID.
bool IsValidComposedUserAgent(const std::wstring& text);

// VTDL_OK, or VTDL_INVALID_USER_AGENT when the composed text fails verification.
// A valid (or unverified) composed text is stored in ProductUserAgent.
int32_t VerifyProductUserAgent(VtConfigure& config, const CCNamedLog& log);

}  // namespace corvane::vantor
