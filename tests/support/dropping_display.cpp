/*
 * Relays X connections through a Unix socket of its own, closing the first one unanswered. One
 * thread accepts; each later connection gets a thread that copies bytes both ways. All of them
 * also poll the same stop pipe, through which the destructor ends them before it closes the
 * descriptors.
 */
#include "support/dropping_display.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace launcher::test {
namespace {

constexpr char kSocketFolder[] = "/tmp/.X11-unix/X";

// Copies at most one byte less than the field holds; the zeroed struct supplies the terminator.
sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

// Copies what one side sends to the other until either side ends or `stop` is readable.
void pump(int client, int server, int stop) {
  char buffer[65536];
  pollfd watched[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stop, POLLIN, 0}};
  while (poll(watched, 3, -1) > 0 && watched[2].revents == 0) {
    for (int side = 0; side < 2; ++side) {
      if (watched[side].revents == 0) continue;
      // A hangup also sets revents, and the read then returns 0 and ends the relay.
      const ssize_t got = read(watched[side].fd, buffer, sizeof(buffer));
      if (got <= 0) return;
      // A stream write may take only part of the chunk, so the rest is sent before reading again.
      for (ssize_t sent = 0; sent < got;) {
        const ssize_t wrote = write(watched[1 - side].fd, buffer + sent, static_cast<size_t>(got - sent));
        if (wrote <= 0) return;
        sent += wrote;
      }
    }
  }
}

}  // namespace

// Dropping the colon turns ":99" into the socket path ending in "X99".
DroppingDisplay::DroppingDisplay(const std::string& server) : serverSocket_(kSocketFolder + server.substr(1)) {
  if (pipe(stopPipe_) != 0) return;
  // Starting from the process id spreads parallel test processes: pid 12345 tries 3245, then 3252,
  // until a bind succeeds or 6000 is reached.
  for (int number = 900 + getpid() % 5000; number < 6000 && listener_ < 0; number += 7) {
    const std::string path = kSocketFolder + std::to_string(number);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    const bool listening =
        bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 && listen(listener, 16) == 0;
    if (listening) {
      listener_ = listener;
      socketPath_ = path;
      name_ = ":" + std::to_string(number);
    } else {
      close(listener);
    }
  }
  if (listener_ >= 0) acceptor_ = std::jthread([this] { acceptAll(); });
}

DroppingDisplay::~DroppingDisplay() {
  // The byte is never read, so the pipe stays readable and wakes every poll, not just one.
  if (stopPipe_[1] >= 0) (void)!write(stopPipe_[1], "x", 1);
  // Joins the acceptor first, since it adds to pumps_; clearing that then joins the relays while
  // their descriptors are still open.
  acceptor_ = {};
  pumps_.clear();
  if (listener_ >= 0) {
    close(listener_);
    unlink(socketPath_.c_str());
  }
  for (int end : stopPipe_) {
    if (end >= 0) close(end);
  }
}

void DroppingDisplay::acceptAll() {
  pollfd watched[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
  while (poll(watched, 2, -1) > 0 && watched[1].revents == 0) {
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    if (dropped_ == 0) {
      ++dropped_;
      close(client);
      continue;
    }
    pumps_.emplace_back([this, client] { passThrough(client); });
  }
}

void DroppingDisplay::passThrough(int client) {
  const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = addressOf(serverSocket_);
  if (connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
    pump(client, server, stopPipe_[0]);
  }
  close(server);
  close(client);
}

}  // namespace launcher::test
