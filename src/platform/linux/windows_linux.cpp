// Windows of a process on X11, through XCB: every request answers its own
// errors, so a window that vanishes mid-walk costs nothing, and no
// process-wide error handler is taken from the window toolkit.

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace launcher::platform {
namespace {

// xcb replies are allocated with malloc and belong to the caller, so they go back through free.
struct ReplyFree {
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, ReplyFree>;

// One connection for one call: nothing is kept between calls.
class Connection {
 public:
  // xcb_connect returns an object even when it fails, so usable has to be checked before root or
  // any request; disconnecting is right in both cases.
  Connection() : connection_(xcb_connect(nullptr, nullptr)) {}
  ~Connection() { xcb_disconnect(connection_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool usable() const { return xcb_connection_has_error(connection_) == 0; }
  xcb_connection_t* get() const { return connection_; }
  xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root; }

  xcb_atom_t atom(const char* name) const {
    // The 1 asks only for an atom that already exists: a name no client has used yet gives
    // XCB_ATOM_NONE instead of being created.
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 1, std::strlen(name), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }

  // The 32-bit values of a window property, or nothing when it is absent.
  std::optional<std::vector<uint32_t>> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const {
    if (property == XCB_ATOM_NONE) return std::nullopt;
    // The length is counted in 32-bit units, so up to 65536 values are read. If the property has
    // another type, the server names that type but sends no data, and the result can be an empty
    // list; callers therefore check for emptiness as well as absence.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, type, 0, 1 << 16), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 32) return std::nullopt;
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // The length comes in bytes: 8 bytes are 2 values.
    return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
  }

  // Asks for any type and looks at the type alone, which is XCB_ATOM_NONE just when the property
  // is absent.
  bool hasProperty(xcb_window_t window, xcb_atom_t property) const {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr));
    return reply && reply->type != XCB_ATOM_NONE;
  }

  std::vector<xcb_window_t> children(xcb_window_t window) const {
    Reply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
    if (!reply) return {};
    const xcb_window_t* list = xcb_query_tree_children(reply.get());
    return std::vector<xcb_window_t>(list, list + xcb_query_tree_children_length(reply.get()));
  }

  // Viewable means that the window and all its ancestors are mapped, so a window inside a hidden
  // frame does not count.
  bool isViewable(xcb_window_t window) const {
    Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr));
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  }

 private:
  xcb_connection_t* connection_;
};

// The top-level client windows: the window manager's list when it keeps one;
// otherwise the root's children and, for frames of a reparenting manager,
// their children.
std::vector<xcb_window_t> topLevelWindows(const Connection& x, xcb_atom_t pidAtom) {
  if (auto list = x.cardinals(x.root(), x.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)) {
    return {list->begin(), list->end()};
  }
  std::vector<xcb_window_t> windows;
  for (xcb_window_t child : x.children(x.root())) {
    windows.push_back(child);
    // A child that carries a process id is taken as a client itself; one without may be a frame,
    // so its children are added too.
    if (!x.cardinals(child, pidAtom, XCB_ATOM_CARDINAL)) {
      for (xcb_window_t grandchild : x.children(child)) windows.push_back(grandchild);
    }
  }
  return windows;
}

// Returns the first viewable window of the process that is not a dialog of another window, or 0.
// The pid must be positive, which both callers check.
xcb_window_t findWindow(const Connection& x, int64_t pid) {
  const xcb_atom_t pidAtom = x.atom("_NET_WM_PID");
  if (pidAtom == XCB_ATOM_NONE) return 0;  // no client has ever said whose it is
  for (xcb_window_t window : topLevelWindows(x, pidAtom)) {
    const auto owner = x.cardinals(window, pidAtom, XCB_ATOM_CARDINAL);
    // The property is written by the client itself, so it may be missing or empty; such windows
    // are skipped.
    if (!owner || owner->empty() || (*owner)[0] != static_cast<uint64_t>(pid)) continue;
    const bool visible = x.isViewable(window);
    // WM_TRANSIENT_FOR marks dialogs and similar windows that belong to another one; the main
    // window is wanted.
    const bool owned = x.hasProperty(window, XCB_ATOM_WM_TRANSIENT_FOR);
    if (visible && !owned) return window;
  }
  return 0;
}

}  // namespace

WindowId windowForProcess(int64_t pid) {
  if (pid <= 0) return 0;
  Connection x;
  return x.usable() ? findWindow(x, pid) : 0;
}

// Raises the window, then has it activated in one of two ways: by asking the window manager when
// one is running, or by setting the input focus directly. True means that the change was seen to
// happen, not merely requested.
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
  // A window manager that follows the EWMH conventions sets this property on the root window, so
  // its presence is taken as the sign that a request will be answered.
  const bool managed = x.cardinals(x.root(), x.atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW).has_value();
  if (managed && active != XCB_ATOM_NONE) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = active;
    message.data.data32[0] = 2;  // from a pager: the manager obeys without focus-stealing rules
    // The request goes to the root window with the substructure masks, which is how a window
    // manager receives it; sending it to the window itself would reach the client.
    xcb_send_event(x.get(), 0, x.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(x.get());
    // The manager acts in its own time, so the active window is polled: 20 tries with pauses of 10
    // ms, about 200 ms plus the round trips, before giving up.
    for (int attempt = 0; attempt < 20; ++attempt) {
      const auto now = x.cardinals(x.root(), active, XCB_ATOM_WINDOW);
      if (now && !now->empty() && (*now)[0] == window) return true;
      struct timespec pause {0, 10'000'000};
      nanosleep(&pause, nullptr);
    }
    return false;
  }
  // With no manager to ask, the focus is set here; if the window later goes away, the focus
  // reverts to the root window under the pointer.
  xcb_set_input_focus(x.get(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  // The server handles one connection's requests in order, so this reply already reflects the
  // request above.
  Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
  return focus && focus->focus == window;
}

}  // namespace launcher::platform
