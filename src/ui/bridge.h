#pragma once

// The page bridge both window hosts share.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/registry.h"
#include "base/error.h"

namespace launcher::ui {

// One call from the page, as the injected script sends it:
// {"kind": "app" | "runtime", "method": "<name>", "args": [...]}.
struct PageCall {
  enum class Kind { kApp, kRuntime };
  Kind kind = Kind::kApp;
  std::string method;
  Json arguments = Json::array();
};

// How the page's messages reach the window host and its answers come back.
enum class PageChannel {
  // WebKit: window.webkit.messageHandlers.launcher; each message's reply is its answer.
  kWebKitReplies,
  // WebView2: window.chrome.webview; the page posts {"id": n, "call": "<call>"}
  // and the host posts back {"id": n, "answer": <answer>}.
  kPostedMessages,
};

// The name of the page's message handler on WebKit.
inline constexpr char kMessageHandlerName[] = "launcher";

// One call posted by the page on a kPostedMessages channel.
struct PostedCall {
  uint64_t id = 0;
  std::string call;  // the call's own text, for Bridge::parse
};

// What travels between the page and the bound methods. The page receives
// every answer as JSON text, {"ok": <result>} or {"error": "<text>"}; the
// injected script turns it into a resolved or rejected Promise, so the page
// sees results as values and errors as plain strings.
class Bridge {
 public:
  Bridge(const MethodRegistry& app, const MethodRegistry& runtime) : app_(app), runtime_(runtime) {}

  // Reads a message from the page; a message that is not a call names why.
  static Result<PageCall> parse(std::string_view message);
  // Runs a call of either kind and gives the page's answer. App calls may
  // block: the window host runs them off its main thread.
  std::string answer(const PageCall& call) const;
  static std::string failure(const Error& error);

  // Reads a message posted on a kPostedMessages channel, and makes the
  // message that carries an answer back to it.
  static Result<PostedCall> parsePosted(std::string_view message);
  static std::string postedAnswer(uint64_t id, std::string_view answer);

  // The script the window host runs in the page before the page's own
  // scripts: window.launcher.App.<Method>, window.launcher.runtime.<Function>
  // and the drag handling, talking to the host over the channel.
  std::string injectedScript(PageChannel channel) const;

  // A script for the page's document, run before the page's own: the
  // answers to App methods without arguments, made before the page asked,
  // that the injected script gives to the first call of each method.
  std::string answersAheadScript(const std::vector<std::string>& methods) const;

 private:
  const MethodRegistry& app_;
  const MethodRegistry& runtime_;
};

}  // namespace launcher::ui
