#include "host/gtk_dialogs.h"

#include <gtk/gtk.h>

#include <cctype>
#include <future>
#include <string>

#include "host/gtk_thread.h"

namespace varnoke {
namespace {

// "*.[jJ][sS][oO][nN]": GTK patterns match case-sensitively.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (unsigned char ch : extension) {
    if (std::isalpha(ch)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(ch));
      pattern += static_cast<char>(std::toupper(ch));
      pattern += ']';
    } else {
      pattern += static_cast<char>(ch);
    }
  }
  return pattern;
}

struct chooser_request {
  bool save = false;
  file_filter filter;
  std::string suggested_name;
  std::promise<std::optional<std::string>> answer;
};

void on_chooser_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<chooser_request*>(data);
  // Exactly one answer per dialog, whatever the dialog emits while it closes.
  g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(on_chooser_response), data);
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = name;
      g_free(name);
    }
  }
  // The chooser still runs its own code after this signal: destroy it later.
  gtk_widget_hide(GTK_WIDGET(dialog));
  g_idle_add(
      +[](gpointer widget) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(widget));
        return G_SOURCE_REMOVE;
      },
      dialog);
  request->answer.set_value(std::move(path));
}

gboolean show_chooser(gpointer data) {
  auto* request = static_cast<chooser_request*>(data);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      nullptr, nullptr, request->save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Cancel", GTK_RESPONSE_CANCEL, request->save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT,
      nullptr);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, request->filter.name.c_str());
  for (const auto& ext : request->filter.extensions) {
    gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
  }
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  if (request->save) {
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), request->suggested_name.c_str());
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), request);
  gtk_widget_show(dialog);
  return G_SOURCE_REMOVE;
}

std::optional<std::string> run_chooser(bool save, const file_filter& filter,
                                       const std::string& suggested_name) {
  chooser_request request{save, filter, suggested_name, {}};
  auto answer = request.answer.get_future();
  run_on_gtk_thread(show_chooser, &request);
  // No time limit: the dialog waits for the user, and so does this job.
  return answer.get();
}

}  // namespace

std::optional<std::string> gtk_dialogs::open_file(const file_filter& filter) {
  return run_chooser(false, filter, {});
}

std::optional<std::string> gtk_dialogs::save_file(const file_filter& filter,
                                                  const std::string& suggested_name) {
  return run_chooser(true, filter, suggested_name);
}

void gtk_message_box::show_error(std::string_view title, std::string_view text) {
  stderr_message_box().show_error(title, text);
  if (gdk_display_get_default() == nullptr) return;
  std::string body(text);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace varnoke
