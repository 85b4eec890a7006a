/*
 * Plays one fixed reply over bare sockets, so the bytes go out exactly as given. The constructor
 * is listening before its thread starts, so a client may connect as soon as the object exists.
 * That thread serves connections in turn until the destructor stops it.
 */
#include "support/raw_server.h"

#ifdef _WIN32
#include <winsock2.h>

#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

namespace launcher::test {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
void closeSocket(Socket socket) { ::closesocket(socket); }
constexpr int kShutBoth = SD_BOTH;
constexpr int kSendFlags = 0;
// Winsock is started once for the process (cpp-httplib's servers do the same).
struct WinsockStarted {
  WinsockStarted() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  }
};
#else
using Socket = int;
void closeSocket(Socket socket) { ::close(socket); }
constexpr int kShutBoth = SHUT_RDWR;
// With this flag, a send to a client that has hung up fails instead of raising SIGPIPE, which
// would end the test process.
constexpr int kSendFlags = MSG_NOSIGNAL;
struct WinsockStarted {};
#endif

}  // namespace

RawServer::RawServer(std::string reply, std::chrono::milliseconds hold, Repeat repeat)
    : reply_(std::move(reply)), hold_(hold), repeat_(std::move(repeat)) {
  [[maybe_unused]] static WinsockStarted started;
  const Socket listener = ::socket(AF_INET, SOCK_STREAM, 0);
  listener_ = static_cast<long long>(listener);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The port in the address is still 0, so bind picks a free one and getsockname reads it back.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener, 8) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "no listening socket";
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

RawServer::~RawServer() {
  // The stop request comes first, so the serving loop finds it set once accept returns, and a long
  // hold ends early.
  thread_.request_stop();
  ::shutdown(static_cast<Socket>(listener_), kShutBoth);
  closeSocket(static_cast<Socket>(listener_));  // ends an accept in progress on both systems
  thread_.join();
}

void RawServer::serve(std::stop_token stop) {
  while (!stop.stop_requested()) {
    const Socket connection = ::accept(static_cast<Socket>(listener_), nullptr, nullptr);
#ifdef _WIN32
    if (connection == INVALID_SOCKET) return;
#else
    if (connection < 0) return;
#endif
    char request[4096];
    (void)::recv(connection, request, sizeof(request), 0);
    (void)::send(connection, reply_.data(), static_cast<int>(reply_.size()), kSendFlags);
    auto nextRepeat = std::chrono::steady_clock::now() + repeat_.every;
    for (auto end = std::chrono::steady_clock::now() + hold_;
         !stop.stop_requested() && std::chrono::steady_clock::now() < end;) {
      if (!repeat_.bytes.empty() && std::chrono::steady_clock::now() >= nextRepeat) {
        if (::send(connection, repeat_.bytes.data(), static_cast<int>(repeat_.bytes.size()), kSendFlags) <= 0) break;
        // Stepping from the planned time avoids drift: every 100 ms within a 350 ms hold sends at
        // about 100, 200 and 300 ms.
        nextRepeat += repeat_.every;
        // Without a period the sleep is skipped, and only the socket's own blocking slows the
        // sends.
        if (repeat_.every.count() == 0) continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    closeSocket(connection);
  }
}

}  // namespace launcher::test
