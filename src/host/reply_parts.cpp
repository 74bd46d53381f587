#include "host/reply_parts.h"

#include <optional>

namespace varnoke {
namespace {

bool continues_sequence(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The end of the part from `at`: at most `part_bytes` on, moved back to the
// start of a UTF-8 sequence so that no character is cut. None when no
// sequence starts within the part (no UTF-8 text has four continuation bytes
// in a row), which would leave the part empty.
std::optional<std::size_t> part_end(std::string_view text, std::size_t at, std::size_t part_bytes) {
  std::size_t end = at + part_bytes;
  if (end >= text.size()) return text.size();
  while (end > at && continues_sequence(text[end])) --end;
  if (end == at) return std::nullopt;
  return end;
}

reply_parts::part whole(reply_text envelope) {
  auto text = std::make_shared<const reply_text>(std::move(envelope));
  const std::size_t size = text->size();
  return reply_parts::part{std::move(text), 0, size, true, 0};
}

}  // namespace

reply_text refused_envelope() { return reply_envelope(fail("invalid_command_message")); }

reply_parts::reply_parts(std::size_t part_bytes) : part_bytes_(part_bytes) {}

void reply_parts::new_load() {
  ++load_;
  kept_.clear();
}

reply_parts::part reply_parts::first(reply_text envelope, std::uint64_t load) {
  // The page that made the call is gone; what it is answered reaches no one.
  if (load != load_) return whole(refused_envelope());
  if (envelope.size() <= part_bytes_) return whole(std::move(envelope));
  return cut(std::make_shared<const reply_text>(std::move(envelope)), 0);
}

reply_parts::part reply_parts::next(std::uint64_t number) {
  auto found = kept_.find(number);
  if (found == kept_.end()) return whole(refused_envelope());
  rest kept = std::move(found->second);
  kept_.erase(found);
  return cut(std::move(kept.envelope), kept.at);
}

reply_parts::part reply_parts::cut(std::shared_ptr<const reply_text> envelope, std::size_t at) {
  const auto end = part_end(envelope->view(), at, part_bytes_);
  if (!end) return whole(refused_envelope());
  std::uint64_t next = 0;
  if (*end < envelope->size()) {
    next = ++last_number_;
    kept_.emplace(next, rest{envelope, *end});
  }
  return part{std::move(envelope), at, *end, false, next};
}

}  // namespace varnoke
