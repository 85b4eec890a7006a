/*
 * Runs `httpGet`, `downloadDocument` and the two URL-escaping functions, the transfers against
 * small servers started inside the tests. A test that needs a server registers routes on a
 * `TestServer`, fetches through it, and checks the returned head and body or the error. The line
 * drawn throughout is between an answer, which is a value whatever its status, and a transfer that
 * broke, was refused or was stopped, which is an error. `text()` is compared where the player's
 * words matter, `logText()` where the transport's do. Handlers run beside the test, so whatever
 * they capture by reference is declared before the server and outlives it.
 */
#include "core/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "core/document_download.h"
#include "support/fetch.h"
#include "support/test_server.h"
// The transport's own words for its failures: each build's tests have theirs.
#include "integration/core/transport_texts.h"
#include "tools/publish/gzip_copy.h"

namespace launcher {
namespace {

using test::TestServer;
namespace transport_texts = test::transport_texts;

// /hops/N redirects N times before answering "arrived".
void redirectChain(httplib::Server& server) {
  // The count lives in the URL, so the handler keeps no state: `/hops/2` leads to `/hops/1`, then
  // to `/hops/0`, which answers with a 200.
  server.Get(R"(/hops/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    const int left = std::stoi(request.matches[1]);
    if (left == 0) {
      response.set_content("arrived", "text/plain");
    } else {
      response.set_redirect("/hops/" + std::to_string(left - 1));
    }
  });
}

using test::fetch;
using test::Fetched;

// Both sides of the limit: `/hops/10` takes ten redirects and eleven requests and still arrives,
// while `/hops/11` needs one redirect more and must fail as a whole.
TEST(HttpGet, FollowsTenRedirectsButNotEleven) {
  TestServer server(redirectChain);
  const Fetched ten = fetch(server.url("/hops/10"));
  ASSERT_TRUE(ten.head.has_value()) << ten.head.error().text();
  EXPECT_EQ(ten.head->status, 200);
  EXPECT_EQ(ten.head->statusLine, "200 OK");
  EXPECT_EQ(ten.body, "arrived");

  const Fetched eleven = fetch(server.url("/hops/11"));
  ASSERT_FALSE(eleven.head.has_value());
  EXPECT_NE(eleven.head.error().logText().find(transport_texts::kTooManyRedirects), std::string::npos)
      << eleven.head.error().logText();
  // The failure must leave nothing behind in the body, neither from the redirects nor from the
  // page at the end of the chain.
  EXPECT_EQ(eleven.body, "");
}

TEST(HttpGet, OtherStatusesAreValuesWithTheServersStatusLine) {
  TestServer server([](httplib::Server& s) {
    s.Get("/gone", [](const httplib::Request&, httplib::Response& response) {
      response.status = 404;
      response.set_content("not here", "text/plain");
    });
    // A 204 carries no body at all, so this checks that an answer ending at its head still comes
    // back as a value.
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

// Without a Content-Length, the end of the body is known only from the closing chunk. The head
// given to `onHead` must then say that the length is unknown, not zero.
TEST(HttpGet, StreamsABodyWithoutContentLength) {
  const std::string piece(10'000, 'z');
  TestServer server([&piece](httplib::Server& s) {
    s.Get("/chunked", [&piece](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/octet-stream",
                                            [&piece, sent = 0](size_t, httplib::DataSink& sink) mutable {
                                              // The counter belongs to the lambda, which is why it
                                              // is mutable. Calls 1 to 50 each write 10,000 bytes
                                              // and the 51st ends the body, 500,000 bytes in all.
                                              if (sent++ < 50) {
                                                sink.write(piece.data(), piece.size());
                                              } else {
                                                sink.done();
                                              }
                                              return true;
                                            });
    });
    s.Get("/sized", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("twelve bytes", "text/plain");
    });
  });
  std::optional<HttpHead> announced;
  HttpOptions options;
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
  // `announced` still held the chunked answer's head, just shown to have no length, so a 12 here
  // can only come from a new `onHead` call for this request.
  EXPECT_EQ(announced->contentLength, 12);
}

TEST(HttpGet, TransportFailuresCarryTheTransportsText) {
  // Each expected text is looked for inside the log text, not compared whole, so words around it
  // may change. The first two URLs pass the scheme check and fail later: one for lack of a
  // listener, the other for its unclosed bracket.
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:1/", transport_texts::kCannotConnect},
      {"http://[::1/", transport_texts::kBadUrl},
      // Only http and https, and never a scheme guessed for a URL without one.
      {"", R"(o endereco "" nao comeca com http:// ou https://)"},
      {"file:///etc/passwd", R"(o endereco "file:///etc/passwd" nao comeca com http:// ou https://)"},
      {"127.0.0.1:1/x/", R"(o endereco "127.0.0.1:1/x/" nao comeca com http:// ou https://)"},
      {"ftp://127.0.0.1:1/x", R"(o endereco "ftp://127.0.0.1:1/x" nao comeca com http:// ou https://)"},
  };
  for (const auto& [url, text] : cases) {
    const Fetched result = fetch(url);
    ASSERT_FALSE(result.head.has_value()) << url;
    EXPECT_NE(result.head.error().logText().find(text), std::string::npos) << result.head.error().logText();
  }
}

TEST(HttpGet, ABodyShorterThanItsAnnouncedLengthIsAFailure) {
  TestServer server([](httplib::Server& s) {
    s.Get("/cut", [](const httplib::Request&, httplib::Response& response) {
      // The offset counts the bytes already sent. The first call gets 0 and writes 1,000 of the
      // announced 5,000; the second gets 1,000 and gives up, leaving the 4,000 that the expected
      // message names.
      response.set_content_provider(5000, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;  // the connection drops with 4000 bytes missing
        return sink.write(std::string(1000, 'x').data(), 1000);
      });
    });
  });
  const Fetched cut = fetch(server.url("/cut"));
  ASSERT_FALSE(cut.head.has_value()) << "a cut body passed for whole: " << cut.body.size() << " bytes";
  EXPECT_NE(cut.head.error().logText().find("transfer closed with 4000 bytes remaining to read"), std::string::npos)
      << cut.head.error().logText();
}

TEST(HttpGet, ASinkErrorStopsTheTransferAndIsReturned) {
  TestServer server(redirectChain);
  // `/hops/0` answers at once with a short body, so the sink is called and refuses it. The caller
  // must get the sink's own error back, not the transport's report of an interrupted write.
  const auto head =
      httpGet(server.url("/hops/0"), [](std::string_view) -> Result<void> { return fail(Error("disco cheio")); });
  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error().text(), "disco cheio");
}

// Three pauses separate the four bytes. At 300 ms they add up to 0.9 s, so the transfer ends
// inside the 2 s stall time; at 4,000 ms the first pause alone outlasts it.
TEST(HttpGet, AStalledTransferFailsButASlowOneCompletes) {
  TestServer server([](httplib::Server& s) {
    s.Get(R"(/drip/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
      const int pauseMs = std::stoi(request.matches[1]);
      response.set_chunked_content_provider("text/plain", [pauseMs, sent = 0](size_t, httplib::DataSink& sink) mutable {
        if (sent == 4) {
          sink.done();
          return true;
        }
        // The first byte goes out without a pause, so what stalls is a body already begun, not the
        // wait for an answer.
        if (sent++ > 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        sink.write("x", 1);
        return true;
      });
    });
  });
  HttpOptions options;
  options.stallTimeout = std::chrono::seconds(2);
  const Fetched slow = fetch(server.url("/drip/300"), options);
  ASSERT_TRUE(slow.head.has_value()) << slow.head.error().text();
  EXPECT_EQ(slow.body, "xxxx");

  const Fetched stalled = fetch(server.url("/drip/4000"), options);
  ASSERT_FALSE(stalled.head.has_value());
  EXPECT_NE(stalled.head.error().logText().find(transport_texts::kStalled), std::string::npos)
      << stalled.head.error().logText();
}

// A refused answer ends the transfer at its head, whatever its body does.
TEST(HttpGet, TheBodyOfARefusedAnswerIsNeverRead) {
  TestServer server([](httplib::Server& s) {
    s.Get("/cut-404", [](const httplib::Request&, httplib::Response& response) {
      response.status = 404;
      response.set_content_provider(5000, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;  // the connection drops with 4000 bytes missing
        return sink.write(std::string(1000, 'x').data(), 1000);
      });
    });
    s.Get("/stalled-503", [](const httplib::Request&, httplib::Response& response) {
      response.status = 503;
      // The first byte leaves at once, the second and third after 3 s each, and the fourth call
      // waits again and then breaks the connection. Reading this body would therefore go wrong
      // twice over.
      response.set_chunked_content_provider("text/plain", [sent = 0](size_t, httplib::DataSink& sink) mutable {
        if (sent++ > 0) std::this_thread::sleep_for(std::chrono::seconds(3));
        if (sent > 3) return false;
        sink.write("x", 1);
        return true;
      });
    });
    // The refusal comes only after a redirect, so the rule must hold for the last answer in a
    // chain too.
    s.Get("/to-404", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/cut-404"); });
  });
  HttpOptions options;
  options.stallTimeout = std::chrono::seconds(1);  // a read body would fail as stalled
  const std::pair<std::string, std::string> cases[] = {
      {"/cut-404", "404 Not Found"},
      {"/stalled-503", "503 Service Unavailable"},
      {"/to-404", "404 Not Found"},
  };
  for (const auto& [path, statusLine] : cases) {
    bool bodySeen = false;
    // Calls `httpGet` directly because the flag records that the sink was called at all; a
    // collected body would look the same after a call with an empty chunk.
    const auto head = httpGet(
        server.url(path),
        [&bodySeen](std::string_view) -> Result<void> {
          bodySeen = true;
          return {};
        },
        options);
    ASSERT_TRUE(head.has_value()) << path << ": " << head.error().text();
    EXPECT_EQ(head->statusLine, statusLine) << path;
    EXPECT_FALSE(bodySeen) << path;
  }
}

// The route would take about 10 s to send its 20 bytes, one every 500 ms. The stop comes at 1.2 s,
// when about two have been sent, so a full body means that the request was ignored.
TEST(HttpGet, AStopRequestAbortsATricklingTransfer) {
  TestServer server([](httplib::Server& s) {
    s.Get("/trickle", [](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("text/plain", [sent = 0](size_t, httplib::DataSink& sink) mutable {
        if (sent++ == 20) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return sink.write("x", 1);
      });
    });
  });
  std::stop_source closing;
  HttpOptions options;
  options.stop = closing.get_token();
  std::string body;
  // `httpGet` blocks this thread, so the stop has to come from another. A `jthread` joins when it
  // goes out of scope, even if an assertion returns early, and `closing` is declared before it and
  // so outlives it.
  std::jthread closer([&closing] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    closing.request_stop();
  });
  const auto head = httpGet(
      server.url("/trickle"),
      [&body](std::string_view chunk) -> Result<void> {
        body.append(chunk);
        return {};
      },
      options);
  ASSERT_FALSE(head.has_value()) << "the whole body came: " << body;
  EXPECT_EQ(head.error().text(), "transferencia cancelada");
  EXPECT_LT(body.size(), 20u);

  // A stop source can't be reset, so the same options now carry a token that is stopped before the
  // transfer begins.
  const Fetched after = fetch(server.url("/trickle"), options);
  ASSERT_FALSE(after.head.has_value());
  EXPECT_EQ(after.head.error().text(), "transferencia cancelada") << "a stopped token sends nothing";
}

// Requests one after the other to one server travel on one connection:
// each new one would cost a handshake (a TLS one, on a real server).
TEST(HttpGet, RequestsToOneServerReuseTheirConnection) {
  // The handler runs on the server's threads while the set belongs to the test, so both sides take
  // this lock.
  std::mutex mutex;
  std::set<int> clientPorts;
  TestServer server([&](httplib::Server& routes) {
    // Must stay above the 20 requests below: a server that closed the connection at its own limit
    // would force a second port and fail the test.
    routes.set_keep_alive_max_count(100);
    routes.set_tcp_nodelay(true);
    routes.Get(R"(/file/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex);
      // The client's port stands for the connection: a second one open to the same server would
      // need a port of its own, so one port in the set means one connection.
      clientPorts.insert(request.remote_port);
      response.set_content(std::string(1000, 'x'), "application/octet-stream");
    });
  });
  for (int i = 0; i < 20; ++i) {
    const Fetched fetched = fetch(server.url("/file/" + std::to_string(i)));
    ASSERT_TRUE(fetched.head.has_value()) << fetched.head.error().logText();
    ASSERT_EQ(fetched.body.size(), 1000u);
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(clientPorts.size(), 1u) << "20 requests came on " << clientPorts.size() << " connections";
}

// A document a server keeps a gzip'd copy of arrives decoded when the
// client asks for it, and as it is when the client doesn't; a body that
// does not decode as the coding its answer names is refused, never handed on.
TEST(DownloadDocument, ACompressedBodyArrivesDecodedAndOneThatDoesNotDecodeIsRefused) {
  // The padding makes the document just over 4,000 bytes, yet it compresses to far less than
  // 1,024. That gap lets the last check tell a limit on decoded bytes from one on received bytes.
  const std::string manifest = R"({"files": [{"localfile": "data/a.dat"}]})" + std::string(4000, ' ') + "\n";
  bool askedForGzip = false;
  TestServer server([&](httplib::Server& routes) {
    routes.Get("/client.json", [&](const httplib::Request& request, httplib::Response& response) {
      askedForGzip = request.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
      if (!askedForGzip) return response.set_content(manifest, "application/json");
      response.set_header("Content-Encoding", "gzip");
      response.set_content(*publish::gzipped(manifest), "application/json");
    });
    // Labels plain JSON as gzip whatever the client asked for. The bytes would be a good manifest
    // if read as they are, so accepting them would mean that the label was ignored.
    routes.Get("/lying.json", [&](const httplib::Request&, httplib::Response& response) {
      response.set_header("Content-Encoding", "gzip");
      response.set_content(manifest, "application/json");
    });
  });
  const auto body = downloadDocument(server.url("/client.json"), "client.json", 1 << 20);
  ASSERT_TRUE(body.has_value()) << body.error().logText();
  EXPECT_EQ(*body, manifest);
#ifdef _WIN32
  // Windows' WinHTTP (8.1 and later) asks for gzip and decodes it itself;
  // Wine's takes the option and asks for plain bytes, which arrive as sent.
  if (!askedForGzip) GTEST_SKIP() << "this WinHTTP does not decompress (Wine): plain bytes asked for and read";
#else
  EXPECT_TRUE(askedForGzip);
#endif

  const auto refused = downloadDocument(server.url("/lying.json"), "lying.json", 1 << 20);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "nao foi possivel ler lying.json: o servidor enviou uma resposta invalida");

  // The limit counts the decoded bytes: a small compressed body can't unpack past it.
  const auto tooLarge = downloadDocument(server.url("/client.json"), "client.json", 1024);
  ASSERT_FALSE(tooLarge.has_value());
  EXPECT_EQ(tooLarge.error().text(), "nao foi possivel ler client.json: o documento passa de 1 KB");
}

// Works byte by byte: the two UTF-8 bytes of one accented letter become two escapes, `%C3%A3`, in
// capital hex digits. A slash stays as the separator. A percent sign is itself encoded, so the
// function takes a raw path, and one already encoded would be encoded twice.
TEST(EncodeUrlPath, EveryByteAPathSegmentCantHoldIsEncoded) {
  const std::pair<std::string, std::string> cases[] = {
      {"packages/a b.txt.lzma", "packages/a%20b.txt.lzma"},
      {"100%.txt", "100%25.txt"},
      {"q?.txt", "q%3F.txt"},
      {"mapa#1.otbm", "mapa%231.otbm"},
      {"S\xc3\xa3o Paulo/\xc3\xa7.txt", "S%C3%A3o%20Paulo/%C3%A7.txt"},
      {"tab\tand\x7f", "tab%09and%7F"},
      {"a\\b\"<>^`{|}[]", "a%5Cb%22%3C%3E%5E%60%7B%7C%7D%5B%5D"},
      {"keep/-._~!$&'()*+,;=:@/x", "keep/-._~!$&'()*+,;=:@/x"},
  };
  for (const auto& [path, encoded] : cases) {
    EXPECT_EQ(encodeUrlPath(path), encoded) << path;
  }
}

// Takes a URL that may already hold escapes, so `%20` stays as it is, unlike in `encodeUrlPath`. A
// bare hash would start the fragment, which is not sent to a server, and cut the path short there.
TEST(EscapeHashes, OnlyHashesChange) {
  EXPECT_EQ(escapeHashes("http://h/a#b/c%20#"), "http://h/a%23b/c%20%23");
  EXPECT_EQ(escapeHashes("plain"), "plain");
}

}  // namespace
}  // namespace launcher
