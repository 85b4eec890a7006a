#include "support/test_server.h"

#include <chrono>
#include <stdexcept>

namespace launcher::test {

TestServer::TestServer(const std::function<void(httplib::Server&)>& routes) {
  routes(server_);
  // Noted before the answer goes out, so a client that has its answer finds its request in the log.
  server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request.target);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // A client that keeps its connection open (WinHTTP does) holds the
  // server's stop for this long.
  server_.set_keep_alive_timeout(1);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    throw std::runtime_error("test server could not bind to 127.0.0.1");
  }
  // The socket already listens, so requests made before the loop runs wait in its backlog.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() before the loop runs would be lost and the join would hang.
  while (!server_.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TestServer::~TestServer() {
  server_.stop();
  thread_.join();
}

std::vector<std::string> TestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string TestServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace launcher::test
