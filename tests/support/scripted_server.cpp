#include "support/scripted_server.h"

#include <thread>

#include "support/temp_home.h"

namespace launcher::test {

ScriptedServer::ScriptedServer() {
  server_ = std::make_unique<TestServer>([this](httplib::Server& server) {
    server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      const std::optional<Answer> answer = answerFor(request.path);
      if (!answer) {
        response.status = 404;
        return;
      }
      response.status = answer->status;
      if (!answer->redirectTo.empty()) {
        response.set_header("Location", answer->redirectTo);
      }
      if (!answer->withoutContentLength && !answer->cutAfter) {
        response.set_content(answer->body, "application/octet-stream");
        return;
      }
      response.set_chunked_content_provider(
          "application/octet-stream", [answer = *answer, sent = size_t{0}](size_t, httplib::DataSink& sink) mutable {
            const size_t limit = std::min(answer.body.size(), answer.cutAfter.value_or(answer.body.size()));
            if (sent >= limit) {
              if (answer.cutAfter) {
                return false;  // drops the connection mid-body
              }
              sink.done();
              return true;
            }
            if (sent > 0) {
              std::this_thread::sleep_for(answer.pause);
            }
            const size_t length = std::min(answer.chunkSize, limit - sent);
            sink.write(answer.body.data() + sent, length);
            sent += length;
            return true;
          });
    });
  });
}

void ScriptedServer::set(const std::string& path, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(answer);
}

void ScriptedServer::remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  answers_.erase(path);
}

void ScriptedServer::serveFolder(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  folder_ = folder;
}

std::optional<Answer> ScriptedServer::answerFor(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = answers_.find(path);
  if (found != answers_.end()) {
    return found->second;
  }
  if (!folder_.empty() && path.find("..") == std::string::npos && std::filesystem::is_regular_file(folder_ / path.substr(1))) {
    return Answer(200, readFile(folder_ / path.substr(1)));
  }
  return std::nullopt;
}

}  // namespace launcher::test
