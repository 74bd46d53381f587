#include "host/web_window.h"

#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "host/bridge_answer.h"
#include "host/gtk_thread.h"
#include "host/long_answer_messages.h"
#include "host/reply_parts.h"
#include "shell/app_config.h"
#include "shell/assets.h"

namespace varnoke {

namespace {

constexpr const char* kMessageHandler = "varnoke";
constexpr const char* kUntakenMessageEnvelope = R"({"ok":false,"error":"invalid_command_message"})";

// Installs window.varnoke.invoke(command, args, options) -> Promise. The reply
// is always an envelope, turned here into resolve(value) or reject(plain error
// string). A long envelope comes in one of two ways. Where the window's web
// process extension serves the page, it has read the envelope into the page
// already: the reply is its ticket, a number, and the taker that the
// extension defined for this document (taken away here before any other
// script runs) hands over the envelope's value, once. Otherwise it comes in
// parts: the first reply [text, first, count] is its first part and names the
// `count` others, which the bridge asks for all at once ({"part": first},
// {"part": first + 1}, ...) and joins in order; each comes as [text]. With
// options {reply: "outcome"} the call asks for the envelope's outcome alone
// (its value, never read, stays behind).
constexpr const char* kBridgeScript = R"JS((() => {
  const take = window.__varnokeKept;
  delete window.__varnokeKept;
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.varnoke;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const refused = () => ({ ok: false, error: 'invalid_command_message' });
  const whole = async (reply) => {
    if (typeof reply === 'number') return (typeof take === 'function' && take(reply)) || refused();
    if (!Array.isArray(reply)) return reply;
    const [text, first, count] = reply;
    const asked = [];
    for (let i = 0; i < count; ++i) asked.push(post(JSON.stringify({ part: first + i })));
    const parts = [text];
    for (const more of await Promise.all(asked)) {
      if (!Array.isArray(more)) return more;  // refused: that envelope says why
      parts.push(more[0]);
    }
    return parts.join('');
  };
  const invoke = (command, args, options) => {
    const call = { command: String(command), args: args };
    if (options && options.reply === 'outcome') call.reply = 'outcome';
    return post(JSON.stringify(call)).then(whole).then((reply) => {
      const envelope = typeof reply === 'string' ? JSON.parse(reply) : reply;
      if (envelope.ok) return envelope.value;
      throw envelope.error;
    });
  };
  Object.defineProperty(window, 'varnoke', {
    value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false,
  });
})();)JS";

JSCValue* make_string(JSCContext* context, std::string_view text) {
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return value;
}

// A whole envelope is its text; the first part of a long one [text, first,
// count], any other part [text].
JSCValue* part_value(JSCContext* context, const reply_parts::part& part) {
  if (part.whole) return make_string(context, part.text());
  GPtrArray* items = g_ptr_array_new_with_free_func(g_object_unref);
  g_ptr_array_add(items, make_string(context, part.text()));
  if (part.count > 0) {
    g_ptr_array_add(items, jsc_value_new_number(context, static_cast<double>(part.first)));
    g_ptr_array_add(items, jsc_value_new_number(context, static_cast<double>(part.count)));
  }
  JSCValue* value = jsc_value_new_array_from_garray(context, items);
  g_ptr_array_unref(items);
  return value;
}

void return_part(WebKitScriptMessageReply* reply, JSCContext* context, const reply_parts::part& part) {
  JSCValue* value = part_value(context, part);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

}  // namespace

// What the window shares with the answers on its way, which may outlive it.
// GTK thread only, but for `make_file`: set before the first call, and then
// only read, from any thread.
struct answer_route {
  reply_parts parts;
  answer_file_maker make_file;  // none: long answers cross in parts
  WebKitWebView* view = nullptr;  // none once the window has gone
  std::uint64_t last_ticket = 0;
};

struct web_window::impl {
  // A request for a part, waiting for its turn.
  struct asked_part {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::uint64_t number;
  };

  command_router* router = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<answer_route> route = std::make_shared<answer_route>();
  // The page asks for all parts of an envelope at once; they are answered one
  // per iteration of the GTK loop, so that no iteration holds the thread for
  // more than one part.
  std::deque<asked_part> asked;
  guint answering = 0;  // the idle source answering them, while there are some
  // Our handlers on the content manager and the view, both held by the window.
  WebKitUserContentManager* content = nullptr;
  gulong message_handler = 0;
  gulong view_handlers[4] = {};
  bool window_gone = false;  // the toplevel was destroyed, by a window manager's close say
  // The address of a test's document that navigation may reach once, though not ours.
  std::string admitted_for_test;

  ~impl() {
    if (answering != 0) g_source_remove(answering);
    // Unanswered, each reply is answered by WebKit (with undefined) as it goes.
    for (const asked_part& a : asked) {
      webkit_script_message_reply_unref(a.reply);
      g_object_unref(a.context);
    }
  }
};

namespace {

// Nothing may escape into WebKit's or GLib's C code. Whatever throws (memory
// running out) does so before the reply is handed on, so the page is answered
// here, with a text that needs no allocation of ours.
void return_untaken(WebKitScriptMessageReply* reply, JSCContext* context) {
  JSCValue* value = jsc_value_new_string(context, kUntakenMessageEnvelope);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// One call's answer on its way to the page, holding a reference to the call's
// reply and to its context, which it drops on the GTK thread (the last
// reference to a context tears down its JavaScript machine, which must not
// happen on a blocking thread).
struct pending_reply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  reply_text text;
  answer_file file;  // a long envelope's file, when one is handed over
  std::shared_ptr<answer_route> route;
  std::uint64_t load;  // the page load the call came from
  std::uint64_t ticket = 0;

  pending_reply(WebKitScriptMessageReply* reply, JSCContext* context, reply_text text, answer_file file,
                std::shared_ptr<answer_route> route, std::uint64_t load)
      : reply(reply), context(context), text(std::move(text)), file(std::move(file)), route(std::move(route)),
        load(load) {}
  ~pending_reply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  pending_reply(const pending_reply&) = delete;
  pending_reply& operator=(const pending_reply&) = delete;

  // The envelope, whole or as its first part: nothing is kept for a load that has gone.
  void return_text() { return_part(reply, context, route->parts.first(std::move(text), load)); }
};

// The extension has answered, or the page, its web process or the window has
// gone. A value kept for a load that has gone meanwhile is let go of.
void on_answer_kept(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<pending_reply> p(static_cast<pending_reply*>(data));
  GError* error = nullptr;
  WebKitUserMessage* answer = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
  gboolean kept = FALSE;
  if (answer != nullptr) {
    GVariant* parameters = webkit_user_message_get_parameters(answer);
    if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
      g_variant_get(parameters, "(b)", &kept);
    }
    g_object_unref(answer);
  }
  // No extension in that web process (it could not be loaded): the text goes in parts.
  const bool unheard = g_error_matches(error, WEBKIT_USER_MESSAGE_ERROR, WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE);
  g_clear_error(&error);
  try {
    answer_route& route = *p->route;
    if (unheard) {
      p->return_text();
      return;
    }
    if (kept && p->load == route.parts.load()) {
      JSCValue* ticket = jsc_value_new_number(p->context, static_cast<double>(p->ticket));
      webkit_script_message_reply_return_value(p->reply, ticket);
      g_object_unref(ticket);
      return;
    }
    if (kept && route.view != nullptr) {
      webkit_web_view_send_message_to_page(
          route.view, webkit_user_message_new(kForgetMessage, g_variant_new("(t)", p->ticket)), nullptr, nullptr,
          nullptr);
    }
  } catch (...) {
  }
  return_untaken(p->reply, p->context);
}

// Hands a long envelope's file to the extension of the page that made the
// call, if that page is still shown; false when it is not. The call is
// answered once the extension has read the file.
bool hand_over_file(std::unique_ptr<pending_reply>& p) {
  answer_route& route = *p->route;
  if (route.view == nullptr || p->load != route.parts.load() || !is_own_uri(webkit_web_view_get_uri(route.view))) {
    return false;
  }
  p->ticket = ++route.last_ticket;
  const int fd = p->file.release();
  GUnixFDList* files = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
  WebKitUserMessage* message =
      webkit_user_message_new_with_fd_list(kAnswerMessage, g_variant_new("(t)", p->ticket), files);
  g_object_unref(files);
  webkit_web_view_send_message_to_page(route.view, message, nullptr, on_answer_kept, p.release());
  return true;
}

gboolean deliver_reply(gpointer data) {
  std::unique_ptr<pending_reply> p(static_cast<pending_reply*>(data));
  try {
    if (p->file) {
      if (hand_over_file(p)) return G_SOURCE_REMOVE;
      // The call's page is gone: what it is answered reaches no one.
      return_untaken(p->reply, p->context);
      return G_SOURCE_REMOVE;
    }
    p->return_text();
  } catch (...) {
    return_untaken(p->reply, p->context);
  }
  return G_SOURCE_REMOVE;
}

// Sends the envelope from any thread, taking over the caller's two references.
// A long envelope goes in an answer file where the window makes them (made
// here, off the GTK thread); one that cannot be made is refused.
void post_reply(WebKitScriptMessageReply* reply, JSCContext* context, reply_text text,
                std::shared_ptr<answer_route> route, std::uint64_t load) {
  answer_file file;
  if (route->make_file && text.size() > kReplyPartBytes) {
    try {
      file = route->make_file(text.view());
    } catch (...) {
    }
    if (!file) text = refused_envelope();
  }
  run_on_gtk_thread(deliver_reply,
                    new pending_reply(reply, context, std::move(text), std::move(file), std::move(route), load));
}

// On the GTK thread: answers a call of the page now shown, with references of its own.
void send_reply(const web_window::impl& self, WebKitScriptMessageReply* reply, JSCContext* context,
                reply_text text) {
  post_reply(webkit_script_message_reply_ref(reply), static_cast<JSCContext*>(g_object_ref(context)),
             std::move(text), self.route, self.route->parts.load());
}

gboolean answer_asked_part(gpointer data) {
  auto* self = static_cast<web_window::impl*>(data);
  const web_window::impl::asked_part a = self->asked.front();
  self->asked.pop_front();
  try {
    return_part(a.reply, a.context, self->route->parts.next(a.number));
  } catch (...) {
    return_untaken(a.reply, a.context);
  }
  webkit_script_message_reply_unref(a.reply);
  g_object_unref(a.context);
  if (!self->asked.empty()) return G_SOURCE_CONTINUE;
  self->answering = 0;
  return G_SOURCE_REMOVE;
}

// {"part": n}: a part of a long envelope, which is kept no longer once sent.
void ask_part(web_window::impl& self, JSCContext* context, WebKitScriptMessageReply* reply, const json_value& part) {
  const auto number = part.as_u64();
  if (!number) {
    send_reply(self, reply, context, refused_envelope());
    return;
  }
  self.asked.push_back(web_window::impl::asked_part{reply, context, *number});
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  if (self.answering == 0) self.answering = g_idle_add_full(G_PRIORITY_DEFAULT, answer_asked_part, &self, nullptr);
}

gboolean handle_script_message(JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<web_window::impl*>(data);
  JSCContext* context = jsc_value_get_context(message);
  // Only our own page may call the commands.
  if (self->router == nullptr || !is_own_uri(webkit_web_view_get_uri(self->view))) {
    send_reply(*self, reply, context, reply_envelope(fail("command_origin_refused")));
    return TRUE;
  }
  Result<json_value> call = fail("invalid_command_message");
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    call = parse_json(text);
    g_free(text);
  }
  if (call && call->is_object() && call->size() == 1 && call->contains("part")) {
    ask_part(*self, context, reply, (*call)["part"]);
    return TRUE;
  }
  if (!call || !call->is_object() || !(*call)["command"].is_string()) {
    send_reply(*self, reply, context, refused_envelope());
    return TRUE;
  }
  const std::string name = (*call)["command"].as_string();
  const answer_use use = asked_answer_use(*call);
  const std::uint64_t load = self->route->parts.load();
  WebKitScriptMessageReply* held = webkit_script_message_reply_ref(reply);
  auto* held_context = static_cast<JSCContext*>(g_object_ref(context));
  // Called on a blocking thread: the references go along with the answer.
  bool taken = self->router->route(
      name, (*call)["args"],
      [held, held_context, route = self->route, load, use](Result<json_value> answer) {
        post_reply(held, held_context, answer_envelope(std::move(answer), use), route, load);
      },
      use);
  if (!taken) {
    post_reply(held, held_context, reply_envelope(fail(std::string(kUnknownCommandError))), self->route, load);
  }
  return TRUE;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  try {
    return handle_script_message(message, reply, data);
  } catch (...) {
    return_untaken(reply, jsc_value_get_context(message));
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

// A test's document at `uri` (show_document_for_test), admitted once.
bool admit_for_test(web_window::impl& self, const char* uri) {
  if (self.admitted_for_test.empty() || uri == nullptr || self.admitted_for_test != uri) return false;
  self.admitted_for_test.clear();
  return true;
}

// Navigation stays on our origin (a dropped file would otherwise open file://);
// no new window is ever opened.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!is_own_uri(uri) && !admit_for_test(*static_cast<web_window::impl*>(data), uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The context menu offers editing alone: a desktop window has nowhere to go
// back or forward to, and a reload signs the user out and loses what was typed.
bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

// Keeps the editing items, with a separator only between two of them; a menu
// left with none is not shown at all.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  std::vector<WebKitContextMenuItem*> kept;
  bool separate = false;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    if (webkit_context_menu_item_is_separator(entry)) {
      separate = !kept.empty();
    } else if (is_editing_action(webkit_context_menu_item_get_stock_action(entry))) {
      if (separate) kept.push_back(nullptr);
      separate = false;
      kept.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(entry)));
    }
  }
  webkit_context_menu_remove_all(menu);
  for (WebKitContextMenuItem* entry : kept) {
    if (entry == nullptr) {
      webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
      continue;
    }
    webkit_context_menu_append(menu, entry);
    g_object_unref(entry);
  }
  return kept.empty();
}

// A page loaded anew asks for none of the parts the one before left, nor for
// the answers to its calls still running.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<web_window::impl*>(data)->route->parts.new_load();
}

}  // namespace

web_window::web_window(const std::string& data_folder, long_answer_transport transport) : impl_(new impl) {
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
  if (!transport.web_extensions_folder.empty()) {
    webkit_web_context_set_web_extensions_directory(context, transport.web_extensions_folder.c_str());
    impl_->route->make_file = std::move(transport.make_file);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(
      kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler,
                                                                          nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  impl_->content = content;
  impl_->message_handler = g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), impl_);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);

  // The view and its content manager are held until the handlers are gone
  // from them, even when the toplevel, which owns the view, goes first.
  view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                         "user-content-manager", content, "settings",
                                                         settings, nullptr)));
  g_object_unref(settings);
  g_object_unref(context);
  impl_->view = view_;
  impl_->route->view = view_;
  impl_->view_handlers[0] = g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), impl_);
  impl_->view_handlers[1] = g_signal_connect(view_, "create", G_CALLBACK(on_create), nullptr);
  impl_->view_handlers[2] = g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), impl_);
  impl_->view_handlers[3] = g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);

  window_ = GTK_WIDGET(g_object_ref(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<web_window::impl*>(data);
                     self->window_gone = true;
                     self->route->view = nullptr;  // its view goes with it
                   }),
                   impl_);
  gtk_window_set_title(GTK_WINDOW(window_), std::string(kProductName).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), kWindowWidthPx, kWindowHeightPx);
  // The minimum inner size is the view's size request.
  gtk_widget_set_size_request(GTK_WIDGET(view_), kWindowMinWidthPx, kWindowMinHeightPx);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
}

web_window::~web_window() {
  // WebKit may keep the view and its content manager, and signal them, after
  // the window is gone: no handler of ours may then reach the freed state. A
  // destroyed view has already dropped its handlers.
  g_signal_handler_disconnect(impl_->content, impl_->message_handler);
  for (gulong handler : impl_->view_handlers) {
    if (g_signal_handler_is_connected(view_, handler)) g_signal_handler_disconnect(view_, handler);
  }
  impl_->route->view = nullptr;  // the answers still on their way reach no page any more
  if (!impl_->window_gone) {
    g_signal_handlers_disconnect_matched(window_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, impl_);
    gtk_widget_destroy(window_);
  }
  g_object_unref(view_);
  g_object_unref(impl_->content);
  g_object_unref(window_);
  delete impl_;
}

void web_window::start(command_router& router) {
  impl_->router = &router;
  std::string uri = std::string(kAppOrigin) + std::string(kStartPage);
  webkit_web_view_load_uri(view_, uri.c_str());
}

void web_window::show_document_for_test(const std::string& html, const std::string& base_uri) {
  impl_->admitted_for_test = base_uri;
  webkit_web_view_load_html(view_, html.c_str(), base_uri.c_str());
}

const char* bridge_script() { return kBridgeScript; }

static_assert(std::string_view(kBridgeScript).find(kKeptHook) != std::string_view::npos,
              "the bridge takes the extension's taker by its name");

}  // namespace varnoke
