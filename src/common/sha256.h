// SHA-256 as 64 lowercase hexadecimal digits, one shot or streamed. Thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace varnoke {

std::string sha256_hex(std::string_view bytes);

// Incremental hashing for texts assembled piece by piece (object ids, large files).
class sha256_stream {
 public:
  sha256_stream();
  ~sha256_stream();
  sha256_stream(const sha256_stream&) = delete;
  sha256_stream& operator=(const sha256_stream&) = delete;
  sha256_stream(sha256_stream&&) noexcept;
  sha256_stream& operator=(sha256_stream&&) noexcept;
  void update(std::string_view bytes);
  // The digest text; the stream is spent afterwards.
  std::string finish_hex();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace varnoke
