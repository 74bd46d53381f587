// GTK implementations of the native file dialogs and the message box. The file
// dialogs are called from blocking threads: each asks the GTK thread to show a
// chooser without an owner window and waits for the answer, so several may be
// open at once and the window stays usable.
#pragma once

#include "shell/file_dialogs.h"
#include "shell/message_box.h"

namespace varnoke {

class gtk_dialogs final : public file_dialogs {
 public:
  std::optional<std::string> open_file(const file_filter& filter) override;
  std::optional<std::string> save_file(const file_filter& filter,
                                       const std::string& suggested_name) override;
};

// A GTK message dialog (error icon, one OK button, no owner), run on the calling
// (GTK) thread. The text also goes to standard error; with no display it goes
// only there.
class gtk_message_box final : public message_box {
 public:
  void show_error(std::string_view title, std::string_view text) override;
};

}  // namespace varnoke
