// The window host on GTK 3 and WebKitGTK 4.1.
//
// Threads: GTK and WebKit are touched only on the thread that runs the
// window. The page's calls go through PageCalls, whose answers come back
// through GTK's main loop.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ui/bridge.h"
#include "ui/packed_files.h"
#include "ui/page_calls.h"
#include "ui/window.h"
#include "ui/window_outline.h"
#include "ui/window_placement.h"

namespace launcher::ui {
namespace {

constexpr char kScheme[] = "app";
constexpr std::string_view kSiteOrigin = "app://localhost";

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

GdkRGBA opaque(const Colour& colour) {
  return GdkRGBA{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, 1};
}

// A page call waiting for its answer.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  GObjectPtr<JSCContext> context;
};

// Runs `task` on the window's thread, from GTK's main loop.
void postToMainLoop(PageCalls::Task task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<PageCalls::Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      std::make_unique<PageCalls::Task>(std::move(task)).release(),
      [](gpointer data) { std::unique_ptr<PageCalls::Task> owned(static_cast<PageCalls::Task*>(data)); });
}

class GtkHost {
 public:
  GtkHost(const WindowOptions& options, const MethodRegistry& methods)
      : options_(options), calls_(methods, runtime_, &postToMainLoop) {
    bindRuntime();
  }

  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  ~GtkHost() {
    calls_.stop();
    // Answers nobody will read: WebKit rejects what is left unanswered.
    for (auto& [id, pending] : pending_) webkit_script_message_reply_unref(pending.reply);
    pending_.clear();
    if (window_ != nullptr) gtk_widget_destroy(window_);
    // Runs the answers posted meanwhile, which see the window closed and
    // only free themselves.
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  }

  Result<void> run() {
    buildWindow();
    const guint interrupt = g_unix_signal_add(SIGINT, &GtkHost::closeFromSignal, this);
    const guint terminate = g_unix_signal_add(SIGTERM, &GtkHost::closeFromSignal, this);
    if (options_.onStart) {
      options_.onStart([post = calls_.poster(), this] { post([this] { close(); }); });
    }
    webkit_web_view_load_uri(view_, (std::string(kSiteOrigin) + "/index.html").c_str());
    gtk_widget_show_all(window_);
    // The page holds the keyboard from the start: a first Tab lands on its
    // first control, not on the view's own widget, which shows no focus.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    gtk_main();
    g_source_remove(interrupt);
    g_source_remove(terminate);
    return {};
  }

 private:
  void bindRuntime() {
    runtime_.bind("ClipboardSetText", [](std::string text) {
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
    });
    runtime_.bind("WindowStartDrag", [this] { startDrag(); });
    runtime_.bind("Quit", [this] { close(); });
    // The window paints the page's colour until the page draws, and the
    // opaque page covers it all afterwards: nothing to switch, only to tell.
    runtime_.bind("PagePainted", [this] {
      if (options_.onPageDrawn) options_.onPageDrawn();
    });
  }

  // The desktop's text scale (its font DPI, which "Large Text" and a font
  // scale raise): the engine zooms the whole page by it, so the window grows
  // by the same factor and the page keeps its designed layout.
  static double textScale() {
    gint dpi = 0;  // 1024ths of a dot per inch; 0 or less when the desktop sets none
    g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &dpi, nullptr);
    if (dpi <= 0) return 1.0;
    return std::clamp(static_cast<double>(dpi) / 1024.0 / 96.0, 0.5, 4.0);
  }

  void scaleToText() {
    const double scale = textScale();
    const auto scaled = [scale](int length) { return static_cast<int>(std::lround(length * scale)); };
    width_ = scaled(options_.width);
    height_ = scaled(options_.height);
    cornerRadius_ = scaled(options_.cornerRadius);
  }

  void buildWindow() {
    scaleToText();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), width_, height_);
    gtk_widget_set_size_request(window_, width_, height_);
    gtk_window_set_resizable(GTK_WINDOW(window_), options_.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window_), !options_.frameless);
    setIcon();
    cutCorners();
    gtk_widget_set_app_paintable(window_, TRUE);
    g_signal_connect(window_, "draw", G_CALLBACK(&GtkHost::paintBackground), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkHost::closeFromWindow), this);

    GObjectPtr<WebKitWebContext> context(webkit_web_context_new_ephemeral());
    // One local page: nothing to cache for later pages, and memory kept small.
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context.get(), kScheme, &GtkHost::serve, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    const std::string script = calls_.bridge().injectedScript(PageChannel::kWebKitReplies);
    WebKitUserScript* userScript =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), userScript);
    webkit_user_script_unref(userScript);
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kMessageHandlerName, nullptr);
    g_signal_connect(content.get(), (std::string("script-message-with-reply-received::") + kMessageHandlerName).c_str(),
                     G_CALLBACK(&GtkHost::receive), this);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                         content.get(), nullptr));
    // Opaque, in the page's colour, and drawn without compositing layers: in
    // software (no GPU driver, a virtual machine) layers cost the most, and a
    // transparent view drawn without them keeps stale pixels. The rounded
    // corners come from the window's shape instead.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    const GdkRGBA background = opaque(options_.background);
    webkit_web_view_set_background_color(view_, &background);
    webkit_web_view_set_zoom_level(view_, options_.zoom);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(&GtkHost::rememberPress), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkHost::decidePolicy), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(&GtkHost::scriptDialog), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  }

  // The window system cuts the corners away, for drawing and for the
  // pointer alike, so they are absent on any desktop, composited or not.
  void cutCorners() {
    if (cornerRadius_ <= 0) return;
    std::unique_ptr<cairo_region_t, decltype(&cairo_region_destroy)> region(cairo_region_create(),
                                                                            &cairo_region_destroy);
    for (const ScreenRect& rect : roundedOutline(width_, height_, cornerRadius_)) {
      const cairo_rectangle_int_t part{rect.left, rect.top, rect.width, rect.height};
      cairo_region_union_rectangle(region.get(), &part);
    }
    gtk_widget_shape_combine_region(window_, region.get());
    gtk_widget_input_shape_combine_region(window_, region.get());
  }

  void setIcon() {
    if (options_.icon.empty()) return;
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    const bool loaded = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(options_.icon.data()),
                                                options_.icon.size(), nullptr) &&
                        gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (GdkPixbuf* icon = loaded ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr) {
      gtk_window_set_icon(GTK_WINDOW(window_), icon);
    }
  }

  // The desktop's own confirmation dialog, in the launcher's name and the
  // player's language, instead of the engine's English one.
  bool confirm(WebKitScriptDialog* dialog) {
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                            GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), options_.title.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(box), "Cancelar", GTK_RESPONSE_CANCEL, "Confirmar", GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    const gint response = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
    return true;
  }

  // Closing: the window goes at once; calls still running are awaited by
  // the destructor, after the main loop has ended.
  void close() {
    if (!calls_.open()) return;
    calls_.close();
    gtk_widget_hide(window_);
    // A copied diagnostic outlives the launcher: the desktop's clipboard manager keeps it.
    gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (options_.onClose) options_.onClose();
    gtk_main_quit();
  }

  void startDrag() {
    if (!lastPress_) return;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(lastPress_->button),
                               static_cast<gint>(lastPress_->xRoot), static_cast<gint>(lastPress_->yRoot),
                               lastPress_->time);
  }

  void handle(JSCValue* message, WebKitScriptMessageReply* reply) {
    const uint64_t id = nextCallId_++;
    pending_.emplace(id,
                     PendingReply{webkit_script_message_reply_ref(reply),
                                  GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))))});
    if (!jsc_value_is_string(message)) {
      settle(id, Bridge::failure(Error("the page sent a message that is not text")));
      return;
    }
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(message), &g_free);
    calls_.route(text.get(), [this, id](const std::string& answer) { settle(id, answer); });
  }

  void settle(uint64_t id, const std::string& answer) {
    const auto found = pending_.find(id);
    if (found == pending_.end()) return;
    PendingReply pending = std::move(found->second);
    pending_.erase(found);
    GObjectPtr<JSCValue> value(jsc_value_new_string(pending.context.get(), answer.c_str()));
    webkit_script_message_reply_return_value(pending.reply, value.get());
    webkit_script_message_reply_unref(pending.reply);
  }

  void serveRequest(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string document;
    const PageResponse page = calls_.serve(options_.site, path != nullptr ? path : "", options_.answerAhead, document);
    // The stream outlives this call: a packed file lasts as long as the
    // program, a document made here is copied.
    GBytes* body = document.empty() ? g_bytes_new_static(page.body.data(), page.body.size())
                                    : g_bytes_new(page.body.data(), page.body.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
    g_bytes_unref(body);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(page.body.size())));
    const std::string type(page.contentType);
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    // The type as a header too, so the page's own requests see it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    if (page.status != 200) {
      webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(page.status),
                                            std::string(page.reason).c_str());
    }
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  // GTK and WebKit signal handlers.
  static void serve(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkHost*>(self)->serveRequest(request);
  }

  static gboolean receive(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                          gpointer self) {
    static_cast<GtkHost*>(self)->handle(message, reply);
    return TRUE;
  }

  static gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    return static_cast<GtkHost*>(self)->confirm(dialog) ? TRUE : FALSE;
  }

  static gboolean closeFromWindow(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkHost*>(self)->close();
    return TRUE;
  }

  static gboolean closeFromSignal(gpointer self) {
    static_cast<GtkHost*>(self)->close();
    return G_SOURCE_CONTINUE;
  }

  static gboolean rememberPress(GtkWidget*, GdkEventButton* event, gpointer self) {
    if (event->type == GDK_BUTTON_PRESS) {
      static_cast<GtkHost*>(self)->lastPress_ = Press{event->button, event->x_root, event->y_root, event->time};
    }
    return FALSE;
  }

  // Until the page has drawn, the window shows the page's colour.
  static gboolean paintBackground(GtkWidget*, cairo_t* cairo, gpointer self) {
    const GdkRGBA colour = opaque(static_cast<GtkHost*>(self)->options_.background);
    cairo_set_source_rgba(cairo, colour.red, colour.green, colour.blue, colour.alpha);
    cairo_paint(cairo);
    return FALSE;
  }

  // The window shows the packed page and nothing else: links elsewhere and
  // new windows are refused, so no other site ever gets the bridge.
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && pagePathOf(uri, kSiteOrigin)) return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  struct Press {
    guint button;
    gdouble xRoot;
    gdouble yRoot;
    guint32 time;
  };

  const WindowOptions& options_;
  // The window's size and corners in pixels: the options' at the desktop's text scale.
  int width_ = 0;
  int height_ = 0;
  int cornerRadius_ = 0;
  MethodRegistry runtime_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::optional<Press> lastPress_;
  std::map<uint64_t, PendingReply> pending_;
  uint64_t nextCallId_ = 0;
  PageCalls calls_;  // last: its call threads are joined first, while everything they use still exists
};

// An X server without a desktop (Xvfb, a kiosk's bare server) resets when
// its last client leaves and drops the connections made meanwhile: the
// display is up again within moments, so the open is tried for a short while.
// Without DISPLAY there is nothing to wait for.
bool openDisplay(const char* display) {
  constexpr auto kDeadline = std::chrono::seconds(2);
  constexpr auto kPause = std::chrono::milliseconds(25);
  const auto giveUpAt = std::chrono::steady_clock::now() + kDeadline;
  while (!gtk_init_check(nullptr, nullptr)) {
    if (display == nullptr || *display == '\0' || std::chrono::steady_clock::now() >= giveUpAt) return false;
    std::this_thread::sleep_for(kPause);
  }
  return true;
}

}  // namespace

Result<void> runWindow(const WindowOptions& options, const MethodRegistry& methods) {
  const char* display = std::getenv("DISPLAY");
  if (!openDisplay(display)) {
    return fail(Error(display != nullptr && *display != '\0' ? std::string("cannot open display: ") + display
                                                             : std::string("cannot open display")));
  }
  GtkHost host(options, methods);
  return host.run();
}

}  // namespace launcher::ui
