// launcher-publish serve: a folder served on 127.0.0.1 for local testing.

#include "tools/publish/file_server.h"

#include <chrono>
#include <thread>

#include <httplib.h>

#include "base/text_format.h"

namespace launcher::publish {

Result<void> serveFolder(const std::filesystem::path& folder, int port, const std::function<void(int)>& listening,
                         const std::atomic<bool>& stop) {
  httplib::Server server;
  // A kept-alive connection to this server waits about 30 ms before each
  // answer after the first (the library's way of writing it); a new
  // connection on the loopback costs a fraction of that.
  server.set_keep_alive_max_count(1);
  if (!server.set_mount_point("/", folder.string())) {
    return fail(errorf("%s is not a folder", folder));
  }
  const int bound =
      port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    return fail(errorf("could not listen on 127.0.0.1:%d", port));
  }
  std::jthread loop([&server] { server.listen_after_bind(); });
  while (!server.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  listening(bound);
  while (!stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  server.stop();
  return {};
}

}  // namespace launcher::publish
