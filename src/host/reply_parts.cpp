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
  return reply_parts::part{std::move(text), 0, size, true, 0, 0};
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
  auto text = std::make_shared<const reply_text>(std::move(envelope));
  const auto first_end = part_end(text->view(), 0, part_bytes_);
  if (!first_end) return whole(refused_envelope());
  const std::uint64_t first = last_number_ + 1;
  for (std::size_t at = *first_end; at < text->size();) {
    const auto end = part_end(text->view(), at, part_bytes_);
    kept_.emplace(++last_number_, end ? piece{text, at, *end} : piece{nullptr, at, at});
    if (!end) break;
    at = *end;
  }
  return part{text, 0, *first_end, false, first, last_number_ + 1 - first};
}

reply_parts::part reply_parts::next(std::uint64_t number) {
  auto found = kept_.find(number);
  if (found == kept_.end()) return whole(refused_envelope());
  piece kept = std::move(found->second);
  kept_.erase(found);
  if (!kept.envelope) return whole(refused_envelope());
  return part{std::move(kept.envelope), kept.begin, kept.end, false, 0, 0};
}

}  // namespace varnoke
