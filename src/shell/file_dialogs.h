// The native file dialogs the research actions open: one named filter of
// extensions and a title of the dialog's own; the answer is the chosen
// absolute path, or none when dismissed. Called from blocking threads; each
// call blocks until the user answers.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace varnoke {

struct file_filter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot, matched in any letter case
};

class file_dialogs {
 public:
  virtual ~file_dialogs() = default;
  // `title` is shown as the dialog's own, in the caller's language.
  virtual std::optional<std::string> open_file(const file_filter& filter, const std::string& title) = 0;
  virtual std::optional<std::string> save_file(const file_filter& filter, const std::string& suggested_name,
                                               const std::string& title) = 0;
};

// Answers from queues filled in advance (tests and the test host); an empty
// queue answers "dismissed". Records what each dialog was asked to show.
class scripted_dialogs final : public file_dialogs {
 public:
  struct shown {
    bool save = false;
    file_filter filter;
    std::string suggested_name;
    std::string title;
  };

  void queue_open(std::optional<std::string> answer);
  void queue_save(std::optional<std::string> answer);
  std::vector<shown> shown_dialogs() const;

  std::optional<std::string> open_file(const file_filter& filter, const std::string& title) override;
  std::optional<std::string> save_file(const file_filter& filter, const std::string& suggested_name,
                                       const std::string& title) override;

 private:
  mutable std::mutex mu_;
  std::deque<std::optional<std::string>> open_answers_;
  std::deque<std::optional<std::string>> save_answers_;
  std::vector<shown> shown_;
};

}  // namespace varnoke
