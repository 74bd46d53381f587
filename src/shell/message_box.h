// The native message box used at start-up: title, text, error icon, one OK
// button, no owner window; show_error blocks its caller until the box is closed.
#pragma once

#include <string_view>

namespace varnoke {

class message_box {
 public:
  virtual ~message_box() = default;
  virtual void show_error(std::string_view title, std::string_view text) = 0;
};

// Writes "title: text" to standard error: where no display exists.
class stderr_message_box final : public message_box {
 public:
  void show_error(std::string_view title, std::string_view text) override;
};

}  // namespace varnoke
