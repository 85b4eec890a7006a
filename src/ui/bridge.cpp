// The page bridge: JSON calls to the registry, and the injected window.launcher script.

#include "ui/bridge.h"

#include <fmt/format.h>

#include "base/text_format.h"

namespace launcher::ui {

// Checks the shape only: whether the method exists is left to the registry when `answer` runs the
// call.
Result<PageCall> Bridge::parse(std::string_view message) {
  // With exceptions turned off, malformed text yields a discarded value, which has to be tested
  // before any lookup.
  const Json parsed = Json::parse(message, nullptr, false);
  if (parsed.is_discarded()) return fail(Error("the page sent a message that is not JSON"));
  if (!parsed.is_object()) return fail(Error("the page sent a message that is not a call"));
  PageCall call;
  const auto kind = parsed.find("kind");
  if (kind == parsed.end() || !kind->is_string() || (*kind != "app" && *kind != "runtime")) {
    return fail(Error("the page sent a call of no known kind"));
  }
  call.kind = *kind == "app" ? PageCall::Kind::kApp : PageCall::Kind::kRuntime;
  const auto method = parsed.find("method");
  if (method == parsed.end() || !method->is_string()) return fail(Error("the page sent a call without a method name"));
  call.method = method->get<std::string>();
  const auto arguments = parsed.find("args");
  // A call without "args" keeps the empty list `PageCall` starts with; "args" present but null or
  // an object is refused.
  if (arguments != parsed.end()) {
    if (!arguments->is_array()) return fail(errorf("%s: the arguments are not a list", call.method));
    call.arguments = *arguments;
  }
  return call;
}

std::string Bridge::answer(const PageCall& call) const {
  const MethodRegistry& registry = call.kind == PageCall::Kind::kApp ? app_ : runtime_;
  const CallResult result = registry.call(call.method, call.arguments);
  if (!result) return failure(result.error().error);
  // Invalid UTF-8 in a result becomes the replacement character; the default handler would throw
  // here.
  return Json{{"ok", *result}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Runs each method at once, on the calling thread. Each value is the answer's JSON text held as a
// string, not a nested object, because the injected script parses it just like a reply from the
// host. A failed method is stored too, so the page's first call of it rejects.
std::string Bridge::answersAheadScript(const std::vector<std::string>& methods) const {
  Json answers = Json::object();
  for (const std::string& method : methods) answers[method] = answer(PageCall{PageCall::Kind::kApp, method});
  const std::string text = answers.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Inside a script element: no "</script>" of an answer's text may end it.
  // A "<" only ever stands in a JSON string, where its escape means the same.
  std::string safe;
  for (const char c : text) {
    if (c == '<') {
      safe += "\\u003c";
    } else {
      safe += c;
    }
  }
  return "window.launcherAnswersAhead = " + safe + ";";
}

std::string Bridge::failure(const Error& error) {
  return Json{{"error", error.text()}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<PostedCall> Bridge::parsePosted(std::string_view message) {
  const Json parsed = Json::parse(message, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return fail(Error("the page posted a message that is not a call"));
  const auto id = parsed.find("id");
  const auto call = parsed.find("call");
  // The number must be a non-negative integer: 0, the page's first id, passes, while -1, 1.5 and
  // "1" are refused.
  if (id == parsed.end() || !id->is_number_unsigned() || call == parsed.end() || !call->is_string()) {
    return fail(Error("the page posted a call without its number or text"));
  }
  return PostedCall{id->get<uint64_t>(), call->get<std::string>()};
}

std::string Bridge::postedAnswer(uint64_t id, std::string_view answer) {
  // The answer goes in unquoted, so it must already be valid JSON: id 3 with {"ok":true} gives
  // {"id":3,"answer":{"ok":true}}.
  return fmt::format(R"({{"id":{},"answer":{}}})", id, answer);
}

namespace {

// Defines send(text), a Promise of the answer's text, over the channel.
std::string channelScript(PageChannel channel) {
  if (channel == PageChannel::kWebKitReplies) {
    // Dumping the name as JSON gives a quoted JavaScript string for the index.
    return fmt::format(R"js(const handler = window.webkit.messageHandlers[{}];
  const send = (text) => handler.postMessage(text);)js",
                       Json(kMessageHandlerName).dump());
  }
  // Each resolver waits in a map under its id until the matching answer arrives; an unknown id is
  // ignored. The answer arrives as an object, so it is turned back into text, the form both
  // channels hand to `call`. This literal is not a format string, hence its single braces.
  return R"js(const webview = window.chrome.webview;
  const waiting = new Map();
  let nextId = 0;
  webview.addEventListener('message', (event) => {
    const settle = waiting.get(event.data.id);
    if (!settle) return;
    waiting.delete(event.data.id);
    settle(JSON.stringify(event.data.answer));
  });
  const send = (text) => new Promise((resolve) => {
    const id = nextId++;
    waiting.set(id, resolve);
    webview.postMessage({ id, call: text });
  });)js";
}

}  // namespace

std::string Bridge::injectedScript(PageChannel channel) const {
  // The names are read now, so a method bound after this call gets no function on the page.
  const Json appNames = app_.names();
  const Json runtimeNames = runtime_.names();
  // Doubled braces come out as single ones; {0} is the channel code, which must come first because
  // `call` uses its `send`, and {1} and {2} are the name lists.
  return fmt::format(R"js((() => {{
  {0}
  // The first call of a method the host answered ahead (in the document's
  // window.launcherAnswersAhead) takes that answer; later calls ask.
  const answeredAhead = (kind, method, args) => {{
    const ahead = window.launcherAnswersAhead;
    if (kind !== 'app' || args.length !== 0 || !ahead || !Object.hasOwn(ahead, method)) return null;
    const text = ahead[method];
    delete ahead[method];
    return Promise.resolve(text);
  }};
  const call = (kind, method, args) =>
    (answeredAhead(kind, method, args) ?? send(JSON.stringify({{ kind, method, args }}))).then((text) => {{
      const answer = JSON.parse(text);
      if ('error' in answer) throw answer.error;
      return answer.ok;
    }});
  const namespace = (kind, names) =>
    Object.freeze(Object.fromEntries(names.map((name) => [name, (...args) => call(kind, name, args)])));
  Object.defineProperty(window, 'launcher', {{
    value: Object.freeze({{ App: namespace('app', {1}), runtime: namespace('runtime', {2}) }}),
    enumerable: true,
  }});

  // A press on a drag handle becomes a window move once the mouse moves;
  // a press and release in place stays a click.
  let press = null;
  const isDragHandle = (target) =>
    target instanceof Element && getComputedStyle(target).getPropertyValue('--launcher-drag').trim() === 'drag';
  window.addEventListener('mousedown', (event) => {{
    press = event.button === 0 && isDragHandle(event.target) ? {{ x: event.screenX, y: event.screenY }} : null;
  }}, true);
  window.addEventListener('mousemove', (event) => {{
    if (!press || (event.buttons & 1) === 0) {{ press = null; return; }}
    if (event.screenX === press.x && event.screenY === press.y) return;
    press = null;
    window.launcher.runtime.WindowStartDrag().catch(() => {{}});
  }}, true);
  window.addEventListener('mouseup', () => {{ press = null; }}, true);

  // Tells the host once the page has drawn its first frame, fonts and
  // pictures included, so that the window stops painting its own stand-in.
  window.addEventListener('load', () => {{
    document.fonts.ready.then(() =>
      requestAnimationFrame(() => requestAnimationFrame(() => call('runtime', 'PagePainted', []).catch(() => {{}}))));
  }});
}})();
)js",
                     channelScript(channel), appNames.dump(), runtimeNames.dump());
}

}  // namespace launcher::ui
