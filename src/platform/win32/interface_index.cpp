#include "platform/ip_address.h"

// Winsock first: the IP helper's headers need its types.
#include <winsock2.h>
#include <ws2ipdef.h>

#include <iphlpapi.h>
#include <netioapi.h>

namespace corvane::vantor {

// The interface's name as Windows gives it to if_nametoindex (for example
// "ethernet_32768"); a zone given as a number needs no lookup.
uint32_t InterfaceIndexByName(const std::string& name) noexcept {
  return static_cast<uint32_t>(if_nametoindex(name.c_str()));
}

}  // namespace corvane::vantor
