// GTK implementations of the native file dialogs and the message box. The file
// dialogs are called from blocking threads: each asks the GTK thread for a
// chooser and waits for the answer. The choosers are shown one at a time,
// modal for their owner window and in front of it; one asked while another is
// open waits its turn.
#pragma once

#include <memory>

#include "shell/file_dialogs.h"
#include "shell/message_box.h"

typedef struct _GtkWindow GtkWindow;

namespace varnoke {

struct chooser_queue;

class gtk_dialogs final : public file_dialogs {
 public:
  // Made and destroyed on the GTK thread. `owner` is the window the choosers
  // belong to (none: each is shown on its own); once it or these dialogs are
  // destroyed, every chooser answers "dismissed", the one open included.
  explicit gtk_dialogs(GtkWindow* owner);
  ~gtk_dialogs() override;
  gtk_dialogs(const gtk_dialogs&) = delete;
  gtk_dialogs& operator=(const gtk_dialogs&) = delete;

  // Each chooser starts in the folder of the last file chosen through these
  // dialogs, else in the user's home folder.
  std::optional<std::string> open_file(const file_filter& filter, const std::string& title) override;
  std::optional<std::string> save_file(const file_filter& filter, const std::string& suggested_name,
                                       const std::string& title) override;

 private:
  std::shared_ptr<chooser_queue> queue_;
};

// A GTK message dialog (error icon, one OK button, no owner), run on the calling
// (GTK) thread. The text also goes to standard error; with no display it goes
// only there.
class gtk_message_box final : public message_box {
 public:
  void show_error(std::string_view title, std::string_view text) override;
};

}  // namespace varnoke
