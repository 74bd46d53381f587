// The long reply envelopes of the window's bridge while the page collects
// them part by part, and the numbers of the page loads they belong to. One
// thread only (the window's GTK thread); no GTK in here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

#include "shell/command_router.h"

namespace varnoke {

// An envelope longer than this crosses in parts of at most this size, one
// reply each, which the GTK thread makes one per iteration of its loop:
// WebKit holds the thread about ten milliseconds for such a part, and most
// of a second for a whole snapshot of tens of MiB. Smaller parts cost more
// replies and the page more time; larger ones gain nothing.
inline constexpr std::size_t kReplyPartBytes = 512 << 10;

class reply_parts {
 public:
  // What one reply carries: a whole envelope (`whole`, sent as it is), or one
  // part of a long one. The first part names the others: `count` parts
  // follow, kept under the numbers from `first` on, which the page asks for
  // all at once and joins in order.
  struct part {
    std::shared_ptr<const reply_text> envelope;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool whole = false;
    std::uint64_t first = 0;
    std::uint64_t count = 0;

    std::string_view text() const { return envelope->view().substr(begin, end - begin); }
  };

  explicit reply_parts(std::size_t part_bytes = kReplyPartBytes);

  // The number of the page load now shown; a call takes it when it is routed.
  std::uint64_t load() const { return load_; }
  // A page loaded anew: it asks for none of the parts the one before left.
  void new_load();

  // The first reply to the call routed during `load`. A short envelope goes
  // whole. A long one goes in parts, each cut at the start of a UTF-8
  // sequence (each part becomes a string of its own); a part in which no
  // sequence starts (not UTF-8, a tampered text) is refused, and so is the
  // whole envelope when that is the first part. Nothing is kept for a load
  // that has gone: no page will ask for the rest.
  part first(reply_text envelope, std::uint64_t load);
  // The part kept under `number`, kept no longer; a number that names none
  // is refused.
  part next(std::uint64_t number);

  // How many parts are kept (for tests).
  std::size_t kept() const { return kept_.size(); }

 private:
  struct piece {
    std::shared_ptr<const reply_text> envelope;  // none: the part is refused
    std::size_t begin;
    std::size_t end;
  };

  std::size_t part_bytes_;
  std::uint64_t load_ = 1;
  std::uint64_t last_number_ = 0;
  std::map<std::uint64_t, piece> kept_;
};

// The envelope of a call or part the bridge refuses.
reply_text refused_envelope();

}  // namespace varnoke
