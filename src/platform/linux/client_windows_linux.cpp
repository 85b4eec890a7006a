// Windows of a process on X11, through XCB: every request answers its own
// errors, so a window that vanishes mid-walk costs nothing, and no
// process-wide error handler is taken from the window toolkit.

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace launcher::platform {
namespace {

struct ReplyFree {
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, ReplyFree>;

// One connection for one call: nothing is kept between calls.
class Connection {
 public:
  Connection() : connection_(xcb_connect(nullptr, nullptr)) {}
  ~Connection() { xcb_disconnect(connection_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool usable() const { return xcb_connection_has_error(connection_) == 0; }
  xcb_connection_t* get() const { return connection_; }
  xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root; }

  xcb_atom_t atom(const char* name) const {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 1, std::strlen(name), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }

  // The 32-bit values of a window property, or nothing when it is absent.
  std::optional<std::vector<uint32_t>> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const {
    if (property == XCB_ATOM_NONE) return std::nullopt;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, type, 0, 1 << 16), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 32) return std::nullopt;
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
  }

  bool hasProperty(xcb_window_t window, xcb_atom_t property) const {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr));
    return reply && reply->type != XCB_ATOM_NONE;
  }

  std::vector<xcb_window_t> children(xcb_window_t window) const {
    Reply<xcb_query_tree_reply_t> reply(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
    if (!reply) return {};
    const xcb_window_t* list = xcb_query_tree_children(reply.get());
    return std::vector<xcb_window_t>(list, list + xcb_query_tree_children_length(reply.get()));
  }

  // The process of the client that made the window, as the X server knows
  // it (the resource extension), for clients that don't say it themselves.
  std::optional<uint32_t> creatorPid(xcb_window_t window) const {
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    Reply<xcb_res_query_client_ids_reply_t> reply(
        xcb_res_query_client_ids_reply(connection_, xcb_res_query_client_ids(connection_, 1, &spec), nullptr));
    if (!reply) return std::nullopt;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0; xcb_res_client_id_value_next(&it)) {
      if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
          xcb_res_client_id_value_value_length(it.data) == 1) {
        return *xcb_res_client_id_value_value(it.data);
      }
    }
    return std::nullopt;
  }

  bool isViewable(xcb_window_t window) const {
    Reply<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  }

 private:
  xcb_connection_t* connection_;
};

// The top-level client windows and whether a window manager keeps them:
// the manager's list when there is one; otherwise the root's children and,
// for frames of a reparenting manager, their children.
struct TopLevel {
  std::vector<xcb_window_t> windows;
  bool managed = false;
};

TopLevel topLevelWindows(const Connection& x, xcb_atom_t pidAtom) {
  if (auto list = x.cardinals(x.root(), x.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
    return {{list->begin(), list->end()}, true};
  }
  TopLevel top;
  for (xcb_window_t child : x.children(x.root())) {
    top.windows.push_back(child);
    if (!x.cardinals(child, pidAtom, XCB_ATOM_CARDINAL)) {
      for (xcb_window_t grandchild : x.children(child)) top.windows.push_back(grandchild);
    }
  }
  return top;
}

// A managed window counts whatever its map state, as long as the manager
// keeps it (normal or minimised, on this workspace or another): only a
// withdrawn one does not. Without a manager, what is on screen counts.
bool isShown(const Connection& x, xcb_window_t window, bool managed, xcb_atom_t wmState) {
  if (managed && wmState != XCB_ATOM_NONE) {
    constexpr uint32_t kWithdrawnState = 0;
    if (const auto state = x.cardinals(window, wmState, wmState); state && !state->empty()) {
      return (*state)[0] != kWithdrawnState;
    }
  }
  return x.isViewable(window);
}

// The process a window belongs to: the client's own word (_NET_WM_PID), or
// else the X server's knowledge of the connection that made it.
std::optional<uint32_t> ownerOf(const Connection& x, xcb_window_t window, xcb_atom_t pidAtom) {
  if (const auto owner = x.cardinals(window, pidAtom, XCB_ATOM_CARDINAL); owner && !owner->empty()) {
    return (*owner)[0];
  }
  return x.creatorPid(window);
}

xcb_window_t findWindow(const Connection& x, int64_t pid) {
  const xcb_atom_t pidAtom = x.atom("_NET_WM_PID");
  const xcb_atom_t wmState = x.atom("WM_STATE");
  const TopLevel top = topLevelWindows(x, pidAtom);
  for (xcb_window_t window : top.windows) {
    const auto owner = ownerOf(x, window, pidAtom);
    if (!owner || *owner != static_cast<uint64_t>(pid)) continue;
    const bool owned = x.hasProperty(window, XCB_ATOM_WM_TRANSIENT_FOR);
    if (!owned && isShown(x, window, top.managed, wmState)) return window;
  }
  return 0;
}

}  // namespace

WindowId windowForProcess(int64_t pid) {
  if (pid <= 0) return 0;
  Connection x;
  return x.usable() ? findWindow(x, pid) : 0;
}

bool bringClientWindowToFront(int64_t pid) {
  if (pid <= 0) return false;
  Connection x;
  if (!x.usable()) return false;
  const xcb_window_t window = findWindow(x, pid);
  if (window == 0) return false;

  xcb_map_window(x.get(), window);
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(x.get(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  const xcb_atom_t active = x.atom("_NET_ACTIVE_WINDOW");
  const bool managed = x.cardinals(x.root(), x.atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW).has_value();
  if (managed && active != XCB_ATOM_NONE) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = active;
    message.data.data32[0] = 2;  // from a pager: the manager obeys without focus-stealing rules
    xcb_send_event(x.get(), 0, x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(x.get());
    for (int attempt = 0; attempt < 20; ++attempt) {
      const auto now = x.cardinals(x.root(), active, XCB_ATOM_WINDOW);
      if (now && !now->empty() && (*now)[0] == window) return true;
      struct timespec pause {
        0, 10'000'000
      };
      nanosleep(&pause, nullptr);
    }
    return false;
  }
  xcb_set_input_focus(x.get(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
  return focus && focus->focus == window;
}

}  // namespace launcher::platform
