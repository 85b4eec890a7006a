// Request URLs below the distribution server's base URL: one rule for every request.

#include "core/server_address.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

TEST(ServerAddress, EveryNameJoinsTheBaseOneWay) {
  const struct {
    std::string base, name, document, file;
  } cases[] = {
      {"https://cdn.example/client/", "client.linux.json", "https://cdn.example/client/client.linux.json",
       "https://cdn.example/client/client.linux.json"},
      // A "#" anywhere, the base's included, is sent: never cut at a fragment.
      {"https://cdn.example/a#b/", "data/map#1.lzma", "https://cdn.example/a%23b/data/map%231.lzma",
       "https://cdn.example/a%23b/data/map%231.lzma"},
      // Without its final "/", the base runs on into the name, as configured.
      {"http://127.0.0.1:8080/dist", "client.linux.json", "http://127.0.0.1:8080/distclient.linux.json",
       "http://127.0.0.1:8080/distclient.linux.json"},
      // A file's url has every byte a path can't hold encoded; a document name is sent as the launcher wrote it.
      {"https://cdn.example/", "packages/ab/my file?.dat", "https://cdn.example/packages/ab/my file?.dat",
       "https://cdn.example/packages/ab/my%20file%3F.dat"},
  };
  for (const auto& c : cases) {
    const ServerAddress server(c.base);
    EXPECT_EQ(server.base(), c.base);
    EXPECT_EQ(server.documentUrl(c.name), c.document) << c.base << " + " << c.name;
    EXPECT_EQ(server.fileUrl(c.name), c.file) << c.base << " + " << c.name;
  }
}

}  // namespace
}  // namespace launcher
