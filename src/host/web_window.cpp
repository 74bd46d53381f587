#include "host/web_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

#include "host/gtk_thread.h"
#include "shell/app_config.h"
#include "shell/assets.h"

namespace varnoke {

namespace {

constexpr const char* kMessageHandler = "varnoke";
constexpr const char* kUntakenMessageEnvelope = R"({"ok":false,"error":"invalid_command_message"})";
constexpr std::string_view kOriginPrefix = "varnoke://app/";

// Installs window.varnoke.invoke(command, args) -> Promise. The reply is always
// an envelope, turned here into resolve(value) or reject(plain error string).
// A long envelope comes in parts: a reply [text, next] is one part, and while
// `next` names a further part, the bridge asks for it with {"part": next}.
constexpr const char* kBridgeScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.varnoke;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const whole = async (reply) => {
    if (!Array.isArray(reply)) return reply;
    const parts = [reply[0]];
    for (let next = reply[1]; next;) {
      const more = await post(JSON.stringify({ part: next }));
      if (!Array.isArray(more)) return more;  // refused: that envelope says why
      parts.push(more[0]);
      next = more[1];
    }
    return parts.join('');
  };
  const invoke = (command, args) =>
    post(JSON.stringify({ command: String(command), args: args })).then(whole).then((text) => {
      const envelope = JSON.parse(text);
      if (envelope.ok) return envelope.value;
      throw envelope.error;
    });
  Object.defineProperty(window, 'varnoke', {
    value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false,
  });
})();)JS";

bool is_own_uri(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(kOriginPrefix);
}

// An envelope longer than this goes to the page in parts of about this size,
// one reply each: WebKit hands one string of tens of MiB over to the page in
// seconds, most of them on the GTK thread, and the same text in parts of
// 1 MiB in well under a second, a few milliseconds of the GTK thread a part.
constexpr std::size_t kReplyPartBytes = 1 << 20;

// The envelopes of which the page has parts still to ask for, by the number
// that names their next part. GTK thread only.
struct reply_parts {
  struct rest {
    reply_text text;
    std::size_t at;  // where the next part starts
  };
  std::map<std::uint64_t, rest> pending;
  std::uint64_t last = 0;
};

// The end of the part that starts at `at`: about kReplyPartBytes on, moved
// back to the start of a UTF-8 sequence so that no character is cut.
std::size_t part_end(std::string_view text, std::size_t at) {
  std::size_t end = at + kReplyPartBytes;
  if (end >= text.size()) return text.size();
  while (end > at && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

JSCValue* make_string(JSCContext* context, std::string_view text) {
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return value;
}

// The reply [part, next] for the part of `text` from `at` on; `next` is 0 for
// the last part, else the number under which the rest is kept.
JSCValue* part_reply(JSCContext* context, reply_parts& parts, reply_text text, std::size_t at) {
  const std::size_t end = part_end(text.view(), at);
  GPtrArray* items = g_ptr_array_new_with_free_func(g_object_unref);
  g_ptr_array_add(items, make_string(context, text.view().substr(at, end - at)));
  std::uint64_t next = 0;
  if (end < text.size()) {
    next = ++parts.last;
    parts.pending.emplace(next, reply_parts::rest{std::move(text), end});
  }
  g_ptr_array_add(items, jsc_value_new_number(context, static_cast<double>(next)));
  JSCValue* value = jsc_value_new_array_from_garray(context, items);
  g_ptr_array_unref(items);
  return value;
}

}  // namespace

struct web_window::impl {
  command_router* router = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<reply_parts> parts = std::make_shared<reply_parts>();
};

namespace {

struct pending_reply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  reply_text text;
  std::shared_ptr<reply_parts> parts;
};

gboolean deliver_reply(gpointer data) {
  auto* p = static_cast<pending_reply*>(data);
  JSCValue* value = p->text.size() <= kReplyPartBytes ? make_string(p->context, p->text.view())
                                                      : part_reply(p->context, *p->parts, std::move(p->text), 0);
  webkit_script_message_reply_return_value(p->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->context);
  delete p;
  return G_SOURCE_REMOVE;
}

// Sends the envelope from any thread, taking over the caller's two references:
// the reply is made and the references are dropped on the GTK thread (the last
// reference to a context tears down its JavaScript machine, which must not
// happen on a blocking thread).
void post_reply(WebKitScriptMessageReply* reply, JSCContext* context, reply_text text,
                std::shared_ptr<reply_parts> parts) {
  run_on_gtk_thread(deliver_reply, new pending_reply{reply, context, std::move(text), std::move(parts)});
}

// On the GTK thread: answers with references of its own.
void send_reply(WebKitScriptMessageReply* reply, JSCContext* context, reply_text text,
                std::shared_ptr<reply_parts> parts) {
  post_reply(webkit_script_message_reply_ref(reply), static_cast<JSCContext*>(g_object_ref(context)),
             std::move(text), std::move(parts));
}

// {"part": n}: the next part of a long envelope, which is kept no longer.
void send_part(const web_window::impl& self, JSCContext* context, WebKitScriptMessageReply* reply,
               const json_value& part) {
  const auto next = part.as_u64();
  auto found = next ? self.parts->pending.find(*next) : self.parts->pending.end();
  if (found == self.parts->pending.end()) {
    send_reply(reply, context, reply_envelope(fail("invalid_command_message")), self.parts);
    return;
  }
  reply_parts::rest rest = std::move(found->second);
  self.parts->pending.erase(found);
  JSCValue* value = part_reply(context, *self.parts, std::move(rest.text), rest.at);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

gboolean handle_script_message(JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<web_window::impl*>(data);
  JSCContext* context = jsc_value_get_context(message);
  // Only our own page may call the commands.
  if (self->router == nullptr || !is_own_uri(webkit_web_view_get_uri(self->view))) {
    send_reply(reply, context, reply_envelope(fail("command_origin_refused")), self->parts);
    return TRUE;
  }
  Result<json_value> call = fail("invalid_command_message");
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    call = parse_json(text);
    g_free(text);
  }
  if (call && call->is_object() && call->size() == 1 && call->contains("part")) {
    send_part(*self, context, reply, (*call)["part"]);
    return TRUE;
  }
  if (!call || !call->is_object() || !(*call)["command"].is_string()) {
    send_reply(reply, context, reply_envelope(fail("invalid_command_message")), self->parts);
    return TRUE;
  }
  const std::string name = (*call)["command"].as_string();
  WebKitScriptMessageReply* held = webkit_script_message_reply_ref(reply);
  auto* held_context = static_cast<JSCContext*>(g_object_ref(context));
  // Called on a blocking thread: the references go along with the answer.
  bool taken = self->router->route(name, (*call)["args"],
                                   [held, held_context, parts = self->parts](Result<json_value> answer) {
                                     post_reply(held, held_context, reply_envelope(std::move(answer)), parts);
                                   });
  if (!taken) post_reply(held, held_context, reply_envelope(fail(std::string(kUnknownCommandError))), self->parts);
  return TRUE;
}

// Nothing may escape into WebKit's C code. Whatever throws (memory running out)
// does so before the reply is handed on, so the page is answered here, with a
// text that needs no allocation of ours.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  try {
    return handle_script_message(message, reply, data);
  } catch (...) {
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), kUntakenMessageEnvelope);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
  }
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<served_asset> asset;
  if (is_own_uri(uri) && path != nullptr) asset = find_asset(path);
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = asset->bytes.size();
  GBytes* bytes = g_bytes_new(asset->bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Navigation stays on our origin (a dropped file would otherwise open file://);
// no new window is ever opened.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (!is_own_uri(webkit_uri_request_get_uri(request))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// A page loaded anew asks for none of the parts the one before left.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<web_window::impl*>(data)->parts->pending.clear();
}

}  // namespace

web_window::web_window(const std::string& data_folder) : impl_(new impl) {
  std::string cache = data_folder + "/cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_folder.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure and CORS-enabled, or crypto.randomUUID and fetch are unavailable.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(
      kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                          nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), impl_);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, "settings", settings,
                                       nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  impl_->view = view_;
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), impl_);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), std::string(kProductName).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), kWindowWidthPx, kWindowHeightPx);
  // The minimum inner size is the view's size request.
  gtk_widget_set_size_request(GTK_WIDGET(view_), kWindowMinWidthPx, kWindowMinHeightPx);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
}

web_window::~web_window() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
  delete impl_;
}

void web_window::start(command_router& router) {
  impl_->router = &router;
  std::string uri = std::string(kAppOrigin) + std::string(kStartPage);
  webkit_web_view_load_uri(view_, uri.c_str());
}

const char* bridge_script() { return kBridgeScript; }

}  // namespace varnoke
