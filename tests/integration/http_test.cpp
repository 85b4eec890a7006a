/*
 * Checks httpGet mostly against small HTTP servers started inside the tests, and escapeHashes on
 * plain strings. Most requests go through fetch, which gathers what the sink receives and returns
 * it beside the head or the error. The tests hold httpGet to one division: a final HTTP status,
 * even 404, is a value, while a transport failure, too many redirects or an error from the sink is
 * a failed result. Handlers run on the server's side while the test waits in httpGet, so whatever
 * they capture by reference must outlive the server.
 */
#include "core/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/test_server.h"

namespace launcher {
namespace {

using test::TestServer;

// /hops/N redirects N times before answering "arrived".
void redirectChain(httplib::Server& server) {
  // The count left is carried in the path itself, so the server keeps no state: /hops/2 leads to
  // /hops/1, then to /hops/0, which answers 200.
  server.Get(R"(/hops/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    const int left = std::stoi(request.matches[1]);
    if (left == 0) {
      response.set_content("arrived", "text/plain");
    } else {
      response.set_redirect("/hops/" + std::to_string(left - 1));
    }
  });
}

// The body is filled even when head is an error, so a test can check what reached the sink before
// a failure.
struct Fetched {
  Result<HttpHead> head;
  std::string body;
};

Fetched fetch(const std::string& url, HttpOptions options = {}) {
  std::string body;
  auto head = httpGet(
      url,
      [&body](std::string_view chunk) -> Result<void> {
        body.append(chunk);
        return {};
      },
      options);
  // The sink refers to the local body, so the body is moved out only after httpGet has returned.
  return {std::move(head), std::move(body)};
}

TEST(HttpGet, FollowsTenRedirectsButNotEleven) {
  TestServer server(redirectChain);
  const Fetched ten = fetch(server.url("/hops/10"));
  ASSERT_TRUE(ten.head.has_value()) << ten.head.error().text();
  EXPECT_EQ(ten.head->status, 200);
  EXPECT_EQ(ten.head->statusLine, "200 OK");
  EXPECT_EQ(ten.body, "arrived");

  // The eleventh redirect, from /hops/1 to /hops/0, is one past the limit, so "arrived" is never
  // fetched and the body stays empty.
  const Fetched eleven = fetch(server.url("/hops/11"));
  ASSERT_FALSE(eleven.head.has_value());
  EXPECT_NE(eleven.head.error().text().find("Maximum (10) redirects followed"), std::string::npos)
      << eleven.head.error().text();
  EXPECT_EQ(eleven.body, "");
}

TEST(HttpGet, OtherStatusesAreValuesWithTheServersStatusLine) {
  TestServer server([](httplib::Server& s) {
    s.Get("/gone", [](const httplib::Request&, httplib::Response& response) {
      response.status = 404;
      response.set_content("not here", "text/plain");
    });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
  });
  const Fetched missing = fetch(server.url("/gone"));
  ASSERT_TRUE(missing.head.has_value());
  EXPECT_EQ(missing.head->status, 404);
  EXPECT_EQ(missing.head->statusLine, "404 Not Found");
  EXPECT_EQ(missing.body, "") << "only a 200 body reaches the sink";

  const Fetched empty = fetch(server.url("/empty"));
  ASSERT_TRUE(empty.head.has_value());
  EXPECT_EQ(empty.head->statusLine, "204 No Content");
}

TEST(HttpGet, StreamsABodyWithoutContentLength) {
  // The handler holds this string by reference, so it is declared before the server and destroyed
  // after it.
  const std::string piece(10'000, 'z');
  TestServer server([&piece](httplib::Server& s) {
    s.Get("/chunked", [&piece](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/octet-stream",
                                            [&piece, sent = 0](size_t, httplib::DataSink& sink) mutable {
                                              if (sent++ < 50) {
                                                sink.write(piece.data(), piece.size());
                                              } else {
                                                sink.done();
                                              }
                                              // Returning true tells httplib to carry on; false
                                              // would abort the response.
                                              return true;
                                            });
    });
    s.Get("/sized", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("twelve bytes", "text/plain");
    });
  });
  std::optional<HttpHead> announced;
  HttpOptions options;
  // An empty result lets the transfer go on. The head is copied so that it can be checked after
  // the call.
  options.onHead = [&announced](const HttpHead& head) -> Result<void> {
    announced = head;
    return {};
  };
  const Fetched chunked = fetch(server.url("/chunked"), options);
  ASSERT_TRUE(chunked.head.has_value()) << chunked.head.error().text();
  EXPECT_EQ(chunked.body.size(), 50u * piece.size());
  ASSERT_TRUE(announced.has_value());
  EXPECT_FALSE(announced->contentLength.has_value());

  const Fetched sized = fetch(server.url("/sized"), options);
  ASSERT_TRUE(sized.head.has_value());
  // The same options serve both requests, so this head has replaced the chunked one. "twelve
  // bytes" is 12 characters long.
  EXPECT_EQ(announced->contentLength, 12);
}

TEST(HttpGet, TransportFailuresCarryTheTransportsText) {
  // These need no server: an empty URL, a port where nothing is expected to listen, and a scheme
  // that must be refused rather than read a local file.
  const std::pair<std::string, std::string> cases[] = {
      {"", "URL using bad/illegal format or missing URL"},
      {"http://127.0.0.1:1/", "Failed to connect to 127.0.0.1 port 1"},
      {"file:///etc/passwd", "Protocol \"file\" not supported"},
  };
  for (const auto& [url, text] : cases) {
    const Fetched result = fetch(url);
    ASSERT_FALSE(result.head.has_value()) << url;
    EXPECT_NE(result.head.error().text().find(text), std::string::npos) << result.head.error().text();
  }
}

TEST(HttpGet, ASinkErrorStopsTheTransferAndIsReturned) {
  TestServer server(redirectChain);
  const auto head = httpGet(server.url("/hops/0"), [](std::string_view) -> Result<void> {
    // The sink fails on the first piece, and its own error must come back unchanged, not wrapped
    // in a transport message.
    return fail(Error("disco cheio"));
  });
  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error().text(), "disco cheio");
}

TEST(HttpGet, AStalledTransferFailsButASlowOneCompletes) {
  TestServer server([](httplib::Server& s) {
    s.Get(R"(/drip/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
      const int pauseMs = std::stoi(request.matches[1]);
      response.set_chunked_content_provider("text/plain", [pauseMs, sent = 0](size_t, httplib::DataSink& sink) mutable {
        // Four bytes are sent with a pause before each but the first, so three pauses in all; the
        // fifth call ends the body.
        if (sent == 4) {
          sink.done();
          return true;
        }
        if (sent++ > 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        sink.write("x", 1);
        return true;
      });
    });
  });
  HttpOptions options;
  // With 300 ms pauses, the silence never nears two seconds and the transfer ends after about 0.9
  // s. With 4000 ms, the first byte arrives at once and the silence after it is twice the limit.
  options.stallTimeout = std::chrono::seconds(2);
  const Fetched slow = fetch(server.url("/drip/300"), options);
  ASSERT_TRUE(slow.head.has_value()) << slow.head.error().text();
  EXPECT_EQ(slow.body, "xxxx");

  const Fetched stalled = fetch(server.url("/drip/4000"), options);
  ASSERT_FALSE(stalled.head.has_value());
  EXPECT_NE(stalled.head.error().text().find("Operation too slow"), std::string::npos) << stalled.head.error().text();
}

TEST(EscapeHashes, OnlyHashesChange) {
  // A bare # would start the URL's fragment, which is not sent to the server. The %20 must stay as
  // it is: escaping its percent sign again would name another file.
  EXPECT_EQ(escapeHashes("http://h/a#b/c%20#"), "http://h/a%23b/c%20%23");
  EXPECT_EQ(escapeHashes("plain"), "plain");
}

}  // namespace
}  // namespace launcher
