// One client connection to the service side: scripted answers, CONNECT and tunnels.
#pragma once

#include "server_state.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

namespace refserver {

void ServePlain(boost::asio::ip::tcp::socket socket, ServerState& state);
void ServeTls(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context,
              ServerState& state);

}  // namespace refserver
