#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher::test {

// How the server answers one path.
struct Answer {
  Answer(int status = 200, std::string body = {}, std::string redirectTo = {})
      : status(status), body(std::move(body)), redirectTo(std::move(redirectTo)) {}

  int status = 200;
  std::string body;
  std::string redirectTo;              // a Location for a 3xx answer
  bool withoutContentLength = false;   // send the body chunked
  std::chrono::milliseconds pause{0};  // between chunks of a chunked body
  std::optional<size_t> cutAfter;      // drop the connection after this many body bytes (of each answer)
  size_t chunkSize = 64 * 1024;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as they stand (ETag, Retry-After, ...)
  // How a "Range: bytes=N-" request for a 200 is answered: the whole body
  // (200), or a 206 from N unless an If-Range names another ETag than the
  // answer's, or a 206 that starts one byte later than asked.
  enum class Ranges { kIgnored, kHonoured, kWrongStart };
  Ranges ranges = Ranges::kIgnored;
};

// A real HTTP server on 127.0.0.1 whose answers the test scripts per path
// and may change at any time; unscripted paths get 404.
class TestServer;

class ScriptedServer {
 public:
  ScriptedServer();
  ~ScriptedServer();

  void set(const std::string& path, Answer answer);
  void set(const std::string& path, std::string body) { set(path, Answer{200, std::move(body)}); }
  // One answer per request, in order; the last answers every request after it.
  void setSequence(const std::string& path, std::vector<Answer> answers);
  // The body bytes sent for a path so far.
  size_t bytesServed(const std::string& path) const;
  void remove(const std::string& path);
  // Drops every scripted answer: the folder alone serves again.
  void clearAnswers();
  // Paths without a scripted answer are served from this folder (404 when absent).
  void serveFolder(const std::filesystem::path& folder);

  std::string url(std::string_view path) const;
  std::vector<std::string> requests() const;

 private:
  std::optional<Answer> answerFor(const std::string& path);
  void countServed(const std::string& path, size_t bytes);

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Answer>> answers_;
  std::map<std::string, size_t> served_;
  std::filesystem::path folder_;
  std::unique_ptr<TestServer> server_;
};

}  // namespace launcher::test
