// The plain-HTTP control side through which a test scripts the server and reads its records.
#pragma once

#include "server_state.h"

#include <boost/asio.hpp>

namespace refserver {

void ServeControl(boost::asio::ip::tcp::socket socket, ServerState& state);

}  // namespace refserver
