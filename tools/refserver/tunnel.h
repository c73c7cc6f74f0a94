// Byte pump between a client that sent CONNECT and the target it asked for.
#pragma once

#include <string_view>

namespace refserver {

// Sends `pending` (bytes the client sent after its CONNECT request) to the target, then copies
// both ways until either side closes or fails.
void RunTunnel(int client_fd, int target_fd, std::string_view pending);

}  // namespace refserver
