#include "ui/bridge.h"

#include <gtest/gtest.h>

#include "support/run_process.h"
#include "support/temp_home.h"

namespace launcher::ui {
namespace {

TEST(PostedCalls, AreReadWithTheirNumberAndAnsweredUnderIt) {
  // The call is JSON text inside JSON, so it is parsed twice: the outer message gives the number,
  // and its text then gives the kind and method.
  const auto posted = Bridge::parsePosted(R"({"id": 7, "call": "{\"kind\":\"app\",\"method\":\"Version\"}"})");
  ASSERT_TRUE(posted.has_value()) << posted.error().text();
  EXPECT_EQ(posted->id, 7u);
  const auto call = Bridge::parse(posted->call);
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->method, "Version");

  const Json answer = Json::parse(Bridge::postedAnswer(7, R"({"ok":"1.2"})"));
  // The answer goes in as an object, not as quoted text, so the page can read its fields without
  // parsing again.
  EXPECT_EQ(answer, Json({{"id", 7}, {"answer", {{"ok", "1.2"}}}}));
}

TEST(PostedCalls, MessagesThatAreNotCallsAreRefused) {
  // The number must be a whole, non-negative JSON number, so -1, "1" and 1.5 all fail; the call
  // must be text, so an object there fails too.
  for (const char* message : {"", "[]", R"({"call": "x"})", R"({"id": -1, "call": "x"})", R"({"id": "1", "call": "x"})",
                              R"({"id": 1, "call": {"kind": "app"}})", R"({"id": 1.5, "call": "x"})"}) {
    EXPECT_FALSE(Bridge::parsePosted(message).has_value()) << message;
  }
}

TEST(InjectedScript, SpeaksTheChannelOfItsHost) {
  MethodRegistry app;
  MethodRegistry runtime;
  const Bridge bridge(app, runtime);
  // Each script is also searched for the other channel's object, which its host's page would not
  // have.
  const std::string webkit = bridge.injectedScript(PageChannel::kWebKitReplies);
  EXPECT_NE(webkit.find(R"(window.webkit.messageHandlers["launcher"])"), std::string::npos);
  EXPECT_EQ(webkit.find("chrome.webview"), std::string::npos);
  const std::string webview = bridge.injectedScript(PageChannel::kPostedMessages);
  EXPECT_NE(webview.find("window.chrome.webview"), std::string::npos);
  EXPECT_EQ(webview.find("messageHandlers"), std::string::npos);
}

// The WebView2 channel's half in the page, run by Node.js against a stand-in
// for window.chrome.webview that answers out of order, as a pool of call
// threads does.
TEST(InjectedScript, PostedMessagesSettleEachCallWithItsOwnAnswer) {
  MethodRegistry app;
  // The script below plays the host and writes the answers itself, so neither bound function runs
  // in this test.
  app.bind("Version", [](const std::string& text, int64_t number) { return text + std::to_string(number); });
  MethodRegistry runtime;
  runtime.bind("Quit", [] {});
  const Bridge bridge(app, runtime);
  test::TempDir folder;
  const auto script = folder.path() / "page.js";
  // Both calls are posted before anything is answered. Number 99 belongs to no call and must be
  // ignored; then the second call is refused before the first one succeeds. Matching by arrival
  // instead of number would give the refusal to Version.
  test::writeFile(script, R"js(
const listeners = {};
const posted = [];
globalThis.window = {
  addEventListener: () => {},
  chrome: { webview: {
    postMessage: (message) => posted.push(message),
    addEventListener: (type, listener) => { listeners[type] = listener; },
  } },
};
)js" + bridge.injectedScript(PageChannel::kPostedMessages) +
                              R"js(
(async () => {
  const version = window.launcher.App.Version('v', 1);
  const quit = window.launcher.runtime.Quit();
  const answer = (id, body) => listeners.message({ data: { id, answer: body } });
  answer(99, { ok: 'for nobody' });
  answer(posted[1].id, { error: 'recusado' });
  answer(posted[0].id, { ok: 'v1' });
  const results = [await version, await quit.catch((error) => 'rejected: ' + error)];
  console.log(JSON.stringify({ calls: posted.map((message) => JSON.parse(message.call)), results }));
})();
)js");
  const auto ran = test::runProcess({NODE_PATH, script.string()});
  ASSERT_EQ(ran.exitStatus, 0) << ran.err;
  // Parsed before comparing, so key order and spacing don't matter. A call without arguments still
  // sends an empty list.
  EXPECT_EQ(Json::parse(ran.out), Json::parse(R"({
    "calls": [{"kind": "app", "method": "Version", "args": ["v", 1]}, {"kind": "runtime", "method": "Quit", "args": []}],
    "results": ["v1", "rejected: recusado"]})"));
}

// Answers made before the page asked, as the page's document carries them,
// taken by the injected script: each by the first call of its method, never
// by a later one or by a call with arguments, failures as failures, and an
// answer holding "</script>" intact.
TEST(InjectedScript, AnAnswerMadeAheadIsTheFirstCallsAndOnlyItsOwn) {
  MethodRegistry app;
  int counted = 0;
  // The count tells an answer made ahead ("call 1") from one made by running the method again.
  app.bind("Counted", [&counted] { return "call " + std::to_string(++counted); });
  app.bind("Failing", []() -> Result<void> { return fail(Error("recusado")); });
  app.bind("Markup", [] { return std::string("</script><b>"); });
  app.bind("Echo", [](const std::string& text) { return text; });
  MethodRegistry runtime;
  const Bridge bridge(app, runtime);
  // The methods run here, while the script is being made, and not when the page asks.
  const std::string ahead = bridge.answersAheadScript({"Counted", "Failing", "Markup", "Echo"});
  // An HTML parser ends a script element at "</script>" even within a JavaScript string, so the
  // Markup answer must be escaped here and still reach the page unchanged.
  EXPECT_EQ(ahead.find("</"), std::string::npos) << ahead;
  test::TempDir folder;
  const auto script = folder.path() / "page.js";
  // This host answers whatever reaches it with 'asked', so that word in the results marks a call
  // that was not served from the answers ahead. The answers come before the injected script, which
  // takes them up.
  test::writeFile(script, R"js(
const posted = [];
const listeners = {};
globalThis.window = {
  addEventListener: () => {},
  chrome: { webview: {
    postMessage: (message) => {
      posted.push(JSON.parse(message.call));
      listeners.message({ data: { id: message.id, answer: { ok: 'asked' } } });
    },
    addEventListener: (type, listener) => { listeners[type] = listener; },
  } },
};
)js" + ahead + bridge.injectedScript(PageChannel::kPostedMessages) +
                              R"js(
(async () => {
  const App = window.launcher.App;
  const settle = (promise) => promise.then((value) => value, (error) => 'rejected: ' + error);
  const results = [await App.Counted(), await App.Counted(), await settle(App.Failing()), await App.Markup(),
                   await App.Echo('x')];
  console.log(JSON.stringify({ results, asked: posted.map((call) => call.method) }));
})();
)js");
  const auto ran = test::runProcess({NODE_PATH, script.string()});
  ASSERT_EQ(ran.exitStatus, 0) << ran.err;
  // The second Counted finds its answer used up and Echo has an argument, so those two are posted;
  // Failing and Markup never reach the host.
  EXPECT_EQ(Json::parse(ran.out), Json::parse(R"({
    "results": ["call 1", "asked", "rejected: recusado", "</script><b>", "asked"],
    "asked": ["Counted", "Echo"]})"));
  EXPECT_EQ(counted, 1) << "the answer ahead is made once, when the document is";
}

}  // namespace
}  // namespace launcher::ui
