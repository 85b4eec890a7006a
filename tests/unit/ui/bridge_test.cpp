#include "ui/bridge.h"

#include <gtest/gtest.h>

namespace launcher::ui {
namespace {

TEST(PostedCalls, AreReadWithTheirNumberAndAnsweredUnderIt) {
  const auto posted = Bridge::parsePosted(R"({"id": 7, "call": "{\"kind\":\"app\",\"method\":\"Version\"}"})");
  ASSERT_TRUE(posted.has_value()) << posted.error().text();
  EXPECT_EQ(posted->id, 7u);
  const auto call = Bridge::parse(posted->call);
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->method, "Version");

  const Json answer = Json::parse(Bridge::postedAnswer(7, R"({"ok":"1.2"})"));
  EXPECT_EQ(answer, Json({{"id", 7}, {"answer", {{"ok", "1.2"}}}}));
}

TEST(PostedCalls, MessagesThatAreNotCallsAreRefused) {
  for (const char* message : {"", "[]", R"({"call": "x"})", R"({"id": -1, "call": "x"})", R"({"id": "1", "call": "x"})",
                              R"({"id": 1, "call": {"kind": "app"}})", R"({"id": 1.5, "call": "x"})"}) {
    EXPECT_FALSE(Bridge::parsePosted(message).has_value()) << message;
  }
}

TEST(InjectedScript, SpeaksTheChannelOfItsHost) {
  MethodRegistry app;
  MethodRegistry runtime;
  const Bridge bridge(app, runtime);
  const std::string webkit = bridge.injectedScript(PageChannel::kWebKitReplies);
  EXPECT_NE(webkit.find(R"(window.webkit.messageHandlers["launcher"])"), std::string::npos);
  EXPECT_EQ(webkit.find("chrome.webview"), std::string::npos);
  const std::string webview = bridge.injectedScript(PageChannel::kPostedMessages);
  EXPECT_NE(webview.find("window.chrome.webview"), std::string::npos);
  EXPECT_EQ(webview.find("messageHandlers"), std::string::npos);
}

}  // namespace
}  // namespace launcher::ui
