#include "ui/bridge.h"

#include <fmt/format.h>

namespace launcher::ui {

Result<PageCall> Bridge::parse(std::string_view message) {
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
  if (arguments != parsed.end()) {
    if (!arguments->is_array()) return fail(Error(fmt::format("{}: the arguments are not a list", call.method)));
    call.arguments = *arguments;
  }
  return call;
}

std::string Bridge::answer(const PageCall& call) const {
  const MethodRegistry& registry = call.kind == PageCall::Kind::kApp ? app_ : runtime_;
  const CallResult result = registry.call(call.method, call.arguments);
  if (!result) return failure(result.error().error);
  return Json{{"ok", *result}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Bridge::failure(const Error& error) {
  return Json{{"error", error.text()}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Bridge::injectedScript(std::string_view handlerName) const {
  const Json handler = std::string(handlerName);
  const Json appNames = app_.names();
  const Json runtimeNames = runtime_.names();
  return fmt::format(R"js((() => {{
  const handler = window.webkit.messageHandlers[{0}];
  const call = (kind, method, args) =>
    handler.postMessage(JSON.stringify({{ kind, method, args }})).then((text) => {{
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
                     handler.dump(), appNames.dump(), runtimeNames.dump());
}

}  // namespace launcher::ui
