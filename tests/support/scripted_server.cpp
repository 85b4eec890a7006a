/*
 * Answers GET requests from a table of scripted answers, then from a folder, then with 404. Each
 * request takes its own copy of an answer, fits it to any Range header, and sends it either whole
 * or piece by piece. The tables are shared between the test's thread and the server's, so mutex_
 * guards them; it is held for lookups and counts, not while a body is sent.
 */
#include "support/scripted_server.h"

#include <thread>

#include "support/temp_home.h"
#include "support/test_server.h"

namespace launcher::test {
namespace {

std::string headerOf(const Answer& answer, const std::string& name) {
  for (const auto& [key, value] : answer.headers) {
    if (key == name) return value;
  }
  return {};
}

// The answer to a range request, when the answer takes ranges at all: a
// 206 of the rest from the first byte asked (or one past it), as long as
// the If-Range, if any, names the answer's ETag.
void applyRange(const httplib::Request& request, Answer& answer, httplib::Response& response) {
  // Leaving early keeps the answer as scripted, a full 200. That happens too when If-Range names
  // another ETag, since the client's part then belongs to a different body.
  const std::string range = request.get_header_value("Range");
  if (answer.ranges == Answer::Ranges::kIgnored || answer.status != 200 || !range.starts_with("bytes=")) return;
  const std::string ifRange = request.get_header_value("If-Range");
  if (!ifRange.empty() && ifRange != headerOf(answer, "ETag")) return;
  size_t first = std::stoul(range.substr(6));
  if (answer.ranges == Answer::Ranges::kWrongStart) ++first;
  // A body of 10 bytes has no byte 10, so "bytes=10-" gets 416 with nothing in it.
  if (first >= answer.body.size()) {
    answer.status = 416;
    answer.body.clear();
    return;
  }
  // For 10 bytes and "bytes=4-" the header reads "bytes 4-9/10" and 6 bytes remain; with
  // kWrongStart it reads "bytes 5-9/10" and 5 remain.
  answer.status = 206;
  response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(answer.body.size() - 1) +
                                           "/" + std::to_string(answer.body.size()));
  answer.body.erase(0, first);
}

}  // namespace

// Defined here, where TestServer is a complete type. server_ is the last member and so goes first,
// joining its thread while the mutex and tables still exist.
ScriptedServer::~ScriptedServer() = default;

std::string ScriptedServer::url(std::string_view path) const { return server_->url(path); }

std::vector<std::string> ScriptedServer::requests() const { return server_->requests(); }

ScriptedServer::ScriptedServer() {
  server_ = std::make_unique<TestServer>([this](httplib::Server& server) {
    server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::optional<Answer> answer = answerFor(request.path);
      if (!answer) {
        response.status = 404;
        return;
      }
      for (const auto& [name, value] : answer->headers) response.set_header(name, value);
      // Runs before the status is set, because it may turn the 200 into 206 or 416. It also
      // shortens the body, so cutAfter counts from the first byte of the range.
      applyRange(request, *answer, response);
      response.status = answer->status;
      if (!answer->redirectTo.empty()) {
        response.set_header("Location", answer->redirectTo);
      }
      // A range request never gets the server library's own range handling: the answer is the script's.
      if (!answer->withoutContentLength && !answer->cutAfter && !request.has_header("Range")) {
        // Counted before the library sends the body, so a client that has it all finds it in
        // bytesServed.
        countServed(request.path, answer->body.size());
        response.set_content(answer->body, "application/octet-stream");
        return;
      }
      response.set_chunked_content_provider(
          "application/octet-stream",
          [this, path = request.path, answer = *answer, sent = size_t{0}](size_t, httplib::DataSink& sink) mutable {
            const size_t limit = std::min(answer.body.size(), answer.cutAfter.value_or(answer.body.size()));
            if (sent >= limit) {
              // A cut at or past the body's end is no cut, and the response finishes normally.
              if (answer.cutAfter && *answer.cutAfter < answer.body.size()) {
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
            countServed(path, length);
            sent += length;
            return true;
          });
    });
  });
}

void ScriptedServer::set(const std::string& path, Answer answer) { setSequence(path, {std::move(answer)}); }

// Replaces whatever was left of an earlier sequence. An empty list counts as unscripted, so the
// folder or 404 answers.
void ScriptedServer::setSequence(const std::string& path, std::vector<Answer> answers) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(answers);
}

void ScriptedServer::clearAnswers() {
  std::lock_guard lock(mutex_);
  answers_.clear();
}

void ScriptedServer::remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  answers_.erase(path);
}

void ScriptedServer::serveFolder(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  folder_ = folder;
}

size_t ScriptedServer::bytesServed(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = served_.find(path);
  return found == served_.end() ? 0 : found->second;
}

// Takes the mutex itself, so a caller must not already hold it.
void ScriptedServer::countServed(const std::string& path, size_t bytes) {
  std::lock_guard lock(mutex_);
  served_[path] += bytes;
}

std::optional<Answer> ScriptedServer::answerFor(const std::string& path) {
  std::lock_guard lock(mutex_);
  const auto found = answers_.find(path);
  if (found != answers_.end() && !found->second.empty()) {
    Answer answer = found->second.front();
    // The last answer is never removed: with A and B scripted, the requests get A, B, B and so on.
    if (found->second.size() > 1) found->second.erase(found->second.begin());
    return answer;
  }
  // The leading slash is cut off because joining an absolute path would replace folder_ instead of
  // extending it.
  if (!folder_.empty() && path.find("..") == std::string::npos &&
      std::filesystem::is_regular_file(folder_ / path.substr(1))) {
    // As a static file server: ranges honoured, no validator of its own.
    Answer file(200, readFile(folder_ / path.substr(1)));
    file.ranges = Answer::Ranges::kHonoured;
    return file;
  }
  return std::nullopt;
}

}  // namespace launcher::test
