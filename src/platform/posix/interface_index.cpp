/*
 * Looks up a network interface's index by name; 0 means none matched.
 */
#include <net/if.h>

#include "platform/ip_address.h"

namespace corvane::vantor {

uint32_t InterfaceIndexByName(const std::string& name) noexcept {
  return ::if_nametoindex(name.c_str());
}

}  // namespace corvane::vantor
