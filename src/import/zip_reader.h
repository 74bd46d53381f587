// Reading a ZIP archive held in memory, with libzip, for the evidence-package
// restore. Entry names come from the central directory as raw bytes (a NUL in
// a name stays visible); every read is capped at the entry's declared size and
// checked for its inflated size and CRC-32. The end records are found and the
// central-directory work they ask of libzip bounded before libzip reads the
// archive. Error texts are libzip's own. One reader belongs to one thread at a
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace varnoke {

class zip_reader {
 public:
  struct entry_header {
    std::string name;  // raw bytes of the central directory
    std::uint64_t declared_size = 0;  // uncompressed size the directory states
  };

  // Opens the archive and reads its central directory; the bytes are kept.
  // Archives that would cost libzip more than about 100,000 directory entries
  // of work to open (many end records, huge directories, counts below their
  // directories, costly local headers, or names crowding a bucket of its name
  // table) are refused as inconsistent before libzip reads anything.
  static Result<zip_reader> open(std::string bytes);

  zip_reader(zip_reader&&) noexcept;
  zip_reader& operator=(zip_reader&&) noexcept;
  ~zip_reader();

  std::uint64_t entry_count() const;
  Result<entry_header> entry(std::uint64_t index) const;
  // The entry's content, at most min(declared size, cap) bytes. When the whole
  // entry fits under the cap it is read to its end, so that libzip checks the
  // CRC-32, and its inflated size must equal the declared size.
  Result<std::string> read(std::uint64_t index, std::uint64_t cap) const;

  // libzip's text for an entry that is not in the archive.
  static std::string missing_entry_text();

 private:
  struct impl;
  explicit zip_reader(std::unique_ptr<impl> p);
  std::unique_ptr<impl> impl_;
};

}  // namespace varnoke
