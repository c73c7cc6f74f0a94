// refserver: a scriptable stand-in for the cloud query service and for an HTTP proxy, used by
// the tests and the demo. See README.md next to this file.
#include "control_session.h"
#include "server_state.h"
#include "service_session.h"

#include <openssl/ssl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

// Port 0 lets the system choose. The plain port starts at -1, meaning no plain listener, so that 0
// can still ask for a free one.
struct Args {
  std::string listen = "127.0.0.1";
  int port = 0;
  int plain_port = -1;
  int control_port = 0;
  std::string tls_cert, tls_key, tls_max;
  std::string port_file, log;
  bool verbose = false;
};

void Usage() {
  std::cerr << "usage: refserver [--listen ADDR] [--port N] [--tls-cert FILE --tls-key FILE]\n"
               "                 [--tls-max-version 1.2|1.3] [--plain-port N] [--control-port N]\n"
               "                 [--port-file FILE] [--log FILE] [--verbose]\n"
               "Port 0 picks a free port; the ports are printed as one line on stdout.\n";
}

bool ParseArgs(int argc, char** argv, Args& a) {
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    // Takes the next argument and advances the outer loop's index, so the value is not read as an
    // option itself. It fails when the option comes last.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    auto number = [&](int& out) {
      std::string v;
      if (!value(v)) return false;
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      // A leftover character rejects input such as "80x", and the range check keeps the later cast
      // to unsigned short lossless.
      if (*end || n < 0 || n > 65535) return false;
      out = static_cast<int>(n);
      return true;
    };
    bool ok;
    if (opt == "--listen")
      ok = value(a.listen);
    else if (opt == "--port")
      ok = number(a.port);
    else if (opt == "--plain-port")
      ok = number(a.plain_port);
    else if (opt == "--control-port")
      ok = number(a.control_port);
    else if (opt == "--tls-cert")
      ok = value(a.tls_cert);
    else if (opt == "--tls-key")
      ok = value(a.tls_key);
    else if (opt == "--tls-max-version")
      ok = value(a.tls_max) && (a.tls_max == "1.2" || a.tls_max == "1.3");
    else if (opt == "--port-file")
      ok = value(a.port_file);
    else if (opt == "--log")
      ok = value(a.log);
    else if (opt == "--verbose")
      ok = a.verbose = true;
    else
      ok = false;
    if (!ok) {
      std::cerr << "refserver: bad argument " << opt << "\n";
      return false;
    }
  }
  // The two tests differ exactly when one of the files is given without the other.
  if (a.tls_cert.empty() != a.tls_key.empty()) {
    std::cerr << "refserver: --tls-cert and --tls-key go together\n";
    return false;
  }
  return true;
}

using Handler = std::function<void(tcp::socket)>;

// Runs for the life of the process, so the acceptor and io_context must outlive it. Each
// connection gets a detached thread with its own copy of the handler and ownership of the socket,
// so a slow session does not hold up the next accept.
void AcceptLoop(tcp::acceptor& acceptor, asio::io_context& io, Handler handler) {
  for (;;) {
    tcp::socket socket(io);
    boost::system::error_code ec;
    acceptor.accept(socket, ec);
    if (ec) {
      // A lasting failure, such as running out of descriptors, would otherwise make this loop spin
      // at full speed.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // The thread constructor throws when the system cannot start a thread. Catching that costs
    // this one connection, whose socket closes with the lambda, and the loop goes on.
    try {
      std::thread([handler, s = std::move(socket)]() mutable { handler(std::move(s)); }).detach();
    } catch (const std::exception& e) {
      std::cerr << "refserver: cannot start a session: " << e.what() << "\n";
    }
  }
}

// The address must be a numeric IP, since make_address resolves no host names.
bool Listen(tcp::acceptor& acceptor, const std::string& address, int port) {
  boost::system::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address(address, ec), static_cast<unsigned short>(port));
  if (ec) return false;
  acceptor.open(endpoint.protocol(), ec);
  // Must come between open and bind: it needs an open socket, and it lets bind succeed while old
  // connections on the port are still in TIME_WAIT. Each step runs only if the one before
  // succeeded, so `ec` keeps the first error.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::cerr << "refserver: cannot listen on " << address << ":" << port << ": " << ec.message()
              << "\n";
    return false;
  }
  return true;
}

// Writes a side file and renames it into place, so a process polling for `path` does not see a
// half-written line.
bool WritePortFile(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Buffered data may fail only when fclose flushes it, so that result counts too. fclose stands
  // first in the expression so that it runs even after a short write.
  ok = std::fclose(f) == 0 && ok;
  return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!ParseArgs(argc, argv, args)) {
    Usage();
    return 2;
  }
  // Sessions run on their own threads; the main thread only waits for the stop signal.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  // Must run before the first thread starts, because threads inherit this mask. With the signals
  // blocked everywhere, they stay pending for sigwait below instead of killing the process through
  // some session thread.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  refserver::ServerState state(args.log);
  state.verbose = args.verbose;
  if (!state.log.ok()) {
    std::cerr << "refserver: cannot open log " << args.log << "\n";
    return 1;
  }

  bool tls = !args.tls_cert.empty();
  ssl::context context(ssl::context::tls_server);
  if (tls) {
    boost::system::error_code ec;
    context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3);
    context.use_certificate_chain_file(args.tls_cert, ec);
    if (!ec) context.use_private_key_file(args.tls_key, ssl::context::pem, ec);
    if (ec) {
      std::cerr << "refserver: cannot load certificate or key: " << ec.message() << "\n";
      return 1;
    }
    // Caps the protocol version, so a test can force TLS 1.2 even with a client that supports 1.3.
    if (!args.tls_max.empty()) {
      SSL_CTX_set_max_proto_version(context.native_handle(),
                                    args.tls_max == "1.2" ? TLS1_2_VERSION : TLS1_3_VERSION);
    }
  }

  asio::io_context io;
  tcp::acceptor service(io), plain(io), control(io);
  // All listeners are bound before the ports are announced. From then on the kernel queues
  // incoming connections, so a client may connect before the accept threads are running.
  if (!Listen(service, args.listen, args.port)) return 1;
  if (args.plain_port >= 0 && !Listen(plain, args.listen, args.plain_port)) return 1;
  if (!Listen(control, args.listen, args.control_port)) return 1;

  // Asks the sockets rather than the arguments, because port 0 becomes a real number only at bind.
  // Without a plain listener the line reads, for example, "port=40001 plain_port=0
  // control_port=40002".
  std::string ports = "port=" + std::to_string(service.local_endpoint().port());
  ports +=
      " plain_port=" + std::to_string(args.plain_port >= 0 ? plain.local_endpoint().port() : 0);
  ports += " control_port=" + std::to_string(control.local_endpoint().port());
  if (!args.port_file.empty() && !WritePortFile(args.port_file, ports + "\n")) {
    std::cerr << "refserver: cannot write " << args.port_file << "\n";
    return 1;
  }
  // endl also flushes, so a parent process reading through a pipe gets the line at once.
  std::cout << ports << std::endl;

  refserver::ServerState* st = &state;
  // Without a certificate the main port speaks plain HTTP, through the same function as the plain
  // port.
  Handler serve_main =
      tls ? Handler(
                [st, &context](tcp::socket s) { refserver::ServeTls(std::move(s), context, *st); })
          : Handler([st](tcp::socket s) { refserver::ServePlain(std::move(s), *st); });
  // The accept threads refer to main's local variables. That holds only because main leaves
  // through _Exit and does not return past them once these threads run.
  std::thread([&] { AcceptLoop(service, io, serve_main); }).detach();
  if (args.plain_port >= 0) {
    std::thread([&] {
      AcceptLoop(plain, io, [st](tcp::socket s) { refserver::ServePlain(std::move(s), *st); });
    }).detach();
  }
  std::thread([&] {
    AcceptLoop(control, io, [st](tcp::socket s) { refserver::ServeControl(std::move(s), *st); });
  }).detach();

  int sig = 0;
  while (sigwait(&stop_signals, &sig) != 0) {
  }
  // _Exit flushes no streams and runs no destructors, so output must be pushed out first; the
  // request log flushes after each record for itself.
  std::cout.flush();
  std::_Exit(0);  // sessions may still run on their threads; nothing needs their end
}
