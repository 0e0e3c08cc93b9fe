/*
 * Builds the shell's GTK windows, each holding one web view that loads the page from the asset
 * origin with the bridge script injected. A page call arrives in on_message, which parses it,
 * wraps the engine's reply in a PendingReply owned by the call's Responder, and hands the call to
 * the Router. The answer may come later and goes back through that reply. on_decide_policy keeps
 * the view on the asset origin, and on_destroy clears the GTK pointers and runs the closed
 * callback once. Windows come only from create, which wires the signals to the object it returns.
 */
#include "shell/gtk/web_window.h"

#include <string_view>
#include <utility>

#include "shell/gtk/callback_guard.h"

namespace ambrelin::shell {
namespace {

// The message channel between the bridge script and the shell.
constexpr const char* kChannel = "ambrelin";

// Placed in the page before its own scripts run. It keeps its own references to the channel
// and to JSON, so that later page code cannot step between a call and the shell.
constexpr std::string_view kBridgeScript = R"js((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.ambrelin;
  if (!channel || window.ambrelin) return;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify, parse = JSON.parse;
  const toBase64 = (bytes) => {
    let binary = "";
    for (let i = 0; i < bytes.length; i += 0x8000)
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(binary);
  };
  const message = (cmd, args) => {
    if (args instanceof ArrayBuffer) return { cmd, bytes: toBase64(new Uint8Array(args)) };
    if (ArrayBuffer.isView(args))
      return { cmd, bytes: toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)) };
    return { cmd, args };
  };
  // Settles with the command's text: fulfilled with a success, rejected with an error.
  const invoke = (cmd, args = {}, options = {}) => {
    void options;
    let text;
    try {
      text = stringify(message(cmd, args));
    } catch (error) {
      return Promise.reject(String(error));
    }
    return post(text).then((answer) => {
      const reply = parse(answer);
      if (reply.ok) return reply.value;
      throw reply.value;
    });
  };
  Object.defineProperty(window, "ambrelin", {
    value: Object.freeze({ invoke }), enumerable: true, configurable: false, writable: false,
  });
})();)js";

// Keeps the engine's reply open until the command answers; the reply goes back on the main
// thread, where the call arrived.
struct PendingReply {
  // Takes its own references on the reply and the JavaScript context, so both outlive the signal;
  // the destructor gives them back.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply(webkit_script_message_reply_ref(reply)), js(JSC_CONTEXT(g_object_ref(js))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Sends the {"ok", "value"} JSON text back as a string value, which the bridge script parses.
  void send(const Outcome& outcome) {
    const std::string text = invoke_reply(outcome);
    JSCValue* value = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

// Takes ownership of a g_malloc'd string: copies it, frees the original, and maps null to empty
// text.
std::string owned_text(char* text) {
  std::string copy = text ? text : "";
  g_free(text);
  return copy;
}

}  // namespace

struct WebWindow::Callbacks {
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto& self = *static_cast<WebWindow*>(data);
    // Shared, so every copy of the Responder keeps the engine's reply alive until one of them
    // answers.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    CommandCall call{.command = {}, .args = {}, .responder = Responder([pending](const Outcome& outcome) {
                                                  pending->send(outcome);
                                                })};
    // When guard_callback reports a failure, the rejection below is built from it: a failing
    // "open" with "boom" gives "Command open failed: boom", and a failure before the command is
    // known gives "The invoke message failed: boom".
    const auto failure = guard_callback(self.router_.app().console(), "A page command", [&] {
      auto message = jsc_value_is_string(value) ? parse_invoke_message(owned_text(jsc_value_to_string(value)))
                                                : std::unexpected(std::string("invalid invoke message: not text"));
      // An unparsable message is rejected here and never reaches the router, so call.command stays
      // empty.
      if (!message) return call.responder.reject(std::move(message.error()));
      const char* uri = self.view_ ? webkit_web_view_get_uri(self.view_) : nullptr;
      // The window's label stands for both labels, since each window holds one web view.
      const Page page{.url = uri ? uri : "", .window_label = self.label_, .webview_label = self.label_};
      call.command = std::move(message->command);
      call.args = std::move(message->args);
      self.router_.route(page, call);
    });
    // The page's call settles either way; a command that already answered keeps its answer.
    if (failure)
      call.responder.reject((call.command.empty() ? "The invoke message" : "Command " + call.command) +
                            " failed: " + *failure);
    // TRUE tells the engine the reply is taken care of, now or later through the pending reply.
    return TRUE;
  }

  // The window shows its page and nothing else: every navigation elsewhere, and every new
  // window, is refused.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    // Responses get the engine's default handling; only navigation and new-window decisions are
    // made here.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A new-window request is refused even for an asset address, and so is a null target.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target && is_asset_address(target))
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // The maximize function is taken from the window manager's menu and title bar.
  static void on_realize(GtkWidget* widget, gpointer) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // With GDK_FUNC_ALL set, the other bits name functions that are left out, so this offers
    // everything except maximize; the decoration line works the same way.
    gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(GDK_FUNC_ALL | GDK_FUNC_MAXIMIZE));
    gdk_window_set_decorations(gdk, static_cast<GdkWMDecoration>(GDK_DECOR_ALL | GDK_DECOR_MAXIMIZE));
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto& self = *static_cast<WebWindow*>(data);
    // Clearing both pointers makes close() and the destructor do nothing once GTK has destroyed
    // the widgets.
    self.window_ = nullptr;
    self.view_ = nullptr;
    // The callback is taken out before it runs, so it runs at most once, and not at all when the
    // destructor has cleared it.
    if (auto closed = std::exchange(self.closed_, nullptr))
      guard_callback(self.router_.app().console(), "Closing a window", closed);
  }
};

WebWindow::WebWindow(std::string label, Router& router, std::function<void()> closed)
    : label_(std::move(label)), router_(router), closed_(std::move(closed)) {}

WebWindow::~WebWindow() {
  // Clearing closed_ first keeps on_destroy, which fires inside gtk_widget_destroy, from calling
  // back into the owner while this object is being destroyed.
  if (window_) {
    closed_ = nullptr;
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

std::shared_ptr<WebWindow> WebWindow::create(const WindowOptions& options, const WebContext& context, Router& router,
                                             std::function<void()> closed) {
  std::shared_ptr<WebWindow> self(new WebWindow(options.label, router, std::move(closed)));

  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  self->window_ = window;
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, static_cast<gint>(options.width), static_cast<gint>(options.height));
  GdkGeometry limits{};
  int hints = 0;
  // Either bound alone turns on the minimum hint with the other at 0: min_width 400 alone gives a
  // 400 by 0 minimum.
  if (options.min_width || options.min_height) {
    limits.min_width = static_cast<gint>(options.min_width.value_or(0));
    limits.min_height = static_cast<gint>(options.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  // A missing maximum falls back to G_MAXSHORT, so max_height 600 alone gives a G_MAXSHORT by 600
  // maximum.
  if (options.max_width || options.max_height) {
    limits.max_width = static_cast<gint>(options.max_width.value_or(G_MAXSHORT));
    limits.max_height = static_cast<gint>(options.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window, nullptr, &limits, static_cast<GdkWindowHints>(hints));
  gtk_window_set_resizable(window, options.resizable);
  gtk_window_set_decorated(window, options.decorations);
  gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
  gtk_window_set_position(window, options.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  const auto& icon = options.icon;
  // The icon is used only when its bytes match width times height RGBA pixels. For example, 32 by
  // 32 needs 4096 bytes; any other size, or a width of 0, leaves the default icon.
  if (icon.width > 0 && icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) {
    // The pixels are not copied: they outlive the window.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                 icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
  }
  if (!options.maximizable) g_signal_connect(window, "realize", G_CALLBACK(Callbacks::on_realize), nullptr);
  // The handler gets the raw pointer. It stays valid because the destructor destroys the widget,
  // which fires destroy, while the object still exists.
  g_signal_connect(window, "destroy", G_CALLBACK(Callbacks::on_destroy), self.get());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script(kBridgeScript);
  WebKitUserScript* bridge = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  // The signal detail matches kChannel, the handler name the bridge script looks up; otherwise
  // messages would not reach on_message.
  g_signal_connect(content, "script-message-with-reply-received::ambrelin", G_CALLBACK(Callbacks::on_message),
                   self.get());
  // Registers the channel as one that replies, which makes the page's postMessage give the promise
  // the bridge waits on.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel, nullptr);

  // Composited layers clip a CSS drop shadow to its element's box (the page's hero icon); the
  // page is small and still, so it is drawn without them.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  self->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                                             content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(self->view_, "decide-policy", G_CALLBACK(Callbacks::on_decide_policy), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(self->view_));

  std::string_view path = options.url;
  if (path.starts_with('/')) path.remove_prefix(1);
  const std::string address = std::string(kAssetOrigin) + "/" + std::string(path);
  webkit_web_view_load_uri(self->view_, address.c_str());
  if (options.visible) {
    gtk_widget_show_all(GTK_WIDGET(window));
    if (options.focus) gtk_window_present(window);
  }
  return self;
}

void WebWindow::close() {
  // Acts as the close button does; destroy and on_destroy follow once the window goes. A window
  // that is already gone is skipped.
  if (window_) gtk_window_close(window_);
}

}  // namespace ambrelin::shell
