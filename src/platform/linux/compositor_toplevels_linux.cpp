// The Wayland compositor's list of toplevel windows (wlr-foreign-toplevel-management,
// which wlroots compositors such as sway offer), asked afresh each time.

#include <wayland-client.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace launcher::platform {
namespace {

struct Toplevel {
  std::string appId;
  zwlr_foreign_toplevel_handle_v1* handle = nullptr;
};

// What one look at the compositor gathers: its manager, if it offers one, and the windows it lists.
struct Look {
  zwlr_foreign_toplevel_manager_v1* manager = nullptr;
  std::vector<std::unique_ptr<Toplevel>> toplevels;
};

void onTitle(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
void onAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId) {
  static_cast<Toplevel*>(data)->appId = appId != nullptr ? appId : "";
}
void onOutput(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void onState(void*, zwlr_foreign_toplevel_handle_v1*, wl_array*) {}
void onDone(void*, zwlr_foreign_toplevel_handle_v1*) {}
void onClosed(void*, zwlr_foreign_toplevel_handle_v1*) {}
void onParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

const zwlr_foreign_toplevel_handle_v1_listener kToplevelListener = {onTitle, onAppId, onOutput, onOutput,
                                                                    onState, onDone,  onClosed, onParent};

void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
  auto& look = *static_cast<Look*>(data);
  auto toplevel = std::make_unique<Toplevel>();
  toplevel->handle = handle;
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kToplevelListener, toplevel.get());
  look.toplevels.push_back(std::move(toplevel));
}
void onFinished(void*, zwlr_foreign_toplevel_manager_v1*) {}

const zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {onToplevel, onFinished};

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto& look = *static_cast<Look*>(data);
  if (look.manager != nullptr || std::string_view(interface) != zwlr_foreign_toplevel_manager_v1_interface.name) return;
  // Version 1 is all that is read: each window's app id.
  look.manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
      wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface, 1));
  zwlr_foreign_toplevel_manager_v1_add_listener(look.manager, &kManagerListener, &look);
}
void onGlobalRemoved(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemoved};

struct DisplayCloser {
  void operator()(wl_display* display) const { wl_display_disconnect(display); }
};

std::string lowered(std::string_view text) {
  std::string low(text);
  std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return std::tolower(c); });
  return low;
}

// An app id names the program when it is its name, or ends in ".<name>"
// (the reverse-domain form: "org.example.otclient"); letter case ignored.
bool namesProgram(std::string_view appId, std::string_view program) {
  const std::string id = lowered(appId);
  const std::string name = lowered(program);
  return !name.empty() && (id == name || (id.size() > name.size() && id.ends_with("." + name)));
}

}  // namespace

std::optional<bool> compositorListsWindowOf(std::string_view program) {
  if (std::getenv("WAYLAND_DISPLAY") == nullptr && std::getenv("XDG_RUNTIME_DIR") == nullptr) return std::nullopt;
  const std::unique_ptr<wl_display, DisplayCloser> display(wl_display_connect(nullptr));
  if (!display) return std::nullopt;
  Look look;
  wl_registry* registry = wl_display_get_registry(display.get());
  wl_registry_add_listener(registry, &kRegistryListener, &look);
  // The globals; then the windows listed; then what each says of itself.
  std::optional<bool> listed;
  if (wl_display_roundtrip(display.get()) >= 0 && look.manager != nullptr && wl_display_roundtrip(display.get()) >= 0 &&
      wl_display_roundtrip(display.get()) >= 0) {
    listed = std::any_of(look.toplevels.begin(), look.toplevels.end(),
                         [program](const auto& toplevel) { return namesProgram(toplevel->appId, program); });
  }
  for (const auto& toplevel : look.toplevels) zwlr_foreign_toplevel_handle_v1_destroy(toplevel->handle);
  if (look.manager != nullptr) zwlr_foreign_toplevel_manager_v1_destroy(look.manager);
  wl_registry_destroy(registry);
  return listed;
}

}  // namespace launcher::platform
