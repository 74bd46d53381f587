// The window's web process extension, which WebKit loads into the web
// process from the program's own folder. It reads each long reply envelope
// that the window hands over in a sealed memory file straight into the main
// world of our page, with JavaScriptCore's own JSON reader, and keeps the
// value until the page's bridge takes it: no text of the envelope's size is
// made in the page, and nothing is cut in parts. The protocol is in
// long_answer_messages.h. Only the window sends messages here; the page
// reaches nothing but the values of its own calls. Web process main thread
// only; this library links nothing of the program but its headers.
#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

#include "host/answer_reader.h"
#include "host/long_answer_messages.h"

namespace varnoke {
namespace {

constexpr const char* kStateKey = "varnoke-page-state";
// Tickets are counted from 1 and stay below 2^53, so that a number carries them whole.
constexpr double kTicketLimit = 9007199254740992.0;

// The values read for the calls of one document, each kept until taken.
struct kept_values {
  std::map<std::uint64_t, JSCValue*> values;

  void clear() {
    for (auto& [ticket, value] : values) g_object_unref(value);
    values.clear();
  }
  ~kept_values() { clear(); }
};

// What the extension knows of one page: its main frame and the main world's
// context of the document of ours that the frame shows (none while it shows
// none), with the values kept for that document's calls. Holding the context
// keeps it from being taken for another document's.
struct page_state {
  WebKitFrame* frame = nullptr;
  JSCContext* context = nullptr;
  std::shared_ptr<kept_values> kept;

  // The document is gone. Its values go now: each holds its context, and the
  // document's bridge (its taker) holds the values, so none would go otherwise.
  void leave() {
    if (kept) kept->clear();
    kept.reset();
    g_clear_object(&context);
    g_clear_object(&frame);
  }
  ~page_state() { leave(); }
};

page_state* state_of(WebKitWebPage* page) {
  return static_cast<page_state*>(g_object_get_data(G_OBJECT(page), kStateKey));
}

// The bridge's taker: the value kept under `ticket`, kept no longer; undefined
// when none is.
JSCValue* take_kept(JSCValue* ticket, gpointer data) {
  auto& kept = **static_cast<std::shared_ptr<kept_values>*>(data);
  if (jsc_value_is_number(ticket)) {
    const double number = jsc_value_to_double(ticket);
    if (number >= 1 && number < kTicketLimit && std::floor(number) == number) {
      auto found = kept.values.find(static_cast<std::uint64_t>(number));
      if (found != kept.values.end()) {
        JSCValue* value = found->second;
        kept.values.erase(found);
        return value;  // the reference goes to the caller
      }
    }
  }
  return jsc_value_new_undefined(jsc_value_get_context(ticket));
}

void drop_taker_data(gpointer data) { delete static_cast<std::shared_ptr<kept_values>*>(data); }

// A main world's window made for a new document of the page: a document of
// ours gets the taker of its own values, under kKeptHook, for its bridge (the
// first script to run in it) to take away.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  page_state* state = state_of(page);
  if (state == nullptr || !webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  // The same document's window again: its bridge has its taker already.
  if (context == state->context) {
    g_object_unref(context);
    return;
  }
  state->leave();
  if (!is_own_uri(webkit_frame_get_uri(frame))) {
    g_object_unref(context);
    return;
  }
  try {
    auto kept = std::make_shared<kept_values>();
    auto* held = new std::shared_ptr<kept_values>(kept);
    JSCValue* taker = jsc_value_new_function(context, nullptr, G_CALLBACK(take_kept), held, drop_taker_data,
                                             JSC_TYPE_VALUE, 1, JSC_TYPE_VALUE);
    JSCValue* global = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(global, kKeptHook, JSC_VALUE_PROPERTY_CONFIGURABLE, taker);
    g_object_unref(global);
    g_object_unref(taker);
    state->frame = WEBKIT_FRAME(g_object_ref(frame));
    state->context = context;
    state->kept = std::move(kept);
  } catch (...) {
    // No taker: every long answer of this document is refused.
    g_object_unref(context);
  }
}

std::uint64_t ticket_of(WebKitUserMessage* message) {
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)"))) return 0;
  guint64 ticket = 0;
  g_variant_get(parameters, "(t)", &ticket);
  return ticket;
}

// kAnswerMessage: true when the value is kept for the document of ours shown now.
bool keep_answer(WebKitWebPage* page, WebKitUserMessage* message) {
  page_state* state = state_of(page);
  const std::uint64_t ticket = ticket_of(message);
  GUnixFDList* files = webkit_user_message_get_fd_list(message);
  if (state == nullptr || ticket == 0 || files == nullptr || g_unix_fd_list_get_length(files) != 1 ||
      !is_own_uri(webkit_web_page_get_uri(page))) {
    return false;
  }
  if (!state->kept) return false;
  // The document whose values are kept is the one the frame shows now.
  JSCContext* shown = webkit_frame_get_js_context(state->frame);
  const bool same = shown != nullptr && shown == state->context;
  if (shown != nullptr) g_object_unref(shown);
  if (!same || state->kept->values.contains(ticket)) return false;
  const int fd = g_unix_fd_list_get(files, 0, nullptr);
  if (fd < 0) return false;
  JSCValue* value = read_answer_file(state->context, fd);
  ::close(fd);
  if (value == nullptr) return false;
  try {
    state->kept->values.emplace(ticket, value);
  } catch (...) {
    g_object_unref(value);
    return false;
  }
  return true;
}

void forget_answer(WebKitWebPage* page, WebKitUserMessage* message) {
  page_state* state = state_of(page);
  if (state == nullptr || !state->kept) return;
  auto found = state->kept->values.find(ticket_of(message));
  if (found == state->kept->values.end()) return;
  g_object_unref(found->second);
  state->kept->values.erase(found);
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const std::string_view name = webkit_user_message_get_name(message);
  if (name == kAnswerMessage) {
    bool kept = false;
    try {
      kept = keep_answer(page, message);
    } catch (...) {
    }
    webkit_user_message_send_reply(message, webkit_user_message_new(kAnswerMessage, g_variant_new("(b)", kept)));
    return TRUE;
  }
  if (name == kForgetMessage) {
    forget_answer(page, message);
    return TRUE;
  }
  return FALSE;
}

void drop_state(gpointer data) { delete static_cast<page_state*>(data); }

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_object_set_data_full(G_OBJECT(page), kStateKey, new page_state, drop_state);
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace
}  // namespace varnoke

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(varnoke::on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(varnoke::on_window_object_cleared), nullptr);
}
