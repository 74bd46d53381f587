// A ZIP writer for tests, independent of libzip, that writes whatever it is
// told: any entry name (NUL, "..", drive prefixes), repeated names, forged
// declared sizes and CRCs, stored or deflated data, and sizes past 4 GiB in
// ZIP64 extra fields; and the bare directories and floods of end records of
// hostile archives. Test code only.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnoke::testing {

struct test_zip_entry {
  test_zip_entry(std::string name_, std::string data_, bool deflate_ = true,
                 std::optional<std::uint64_t> declared_size_ = std::nullopt,
                 std::optional<std::uint32_t> crc_ = std::nullopt)
      : name(std::move(name_)), data(std::move(data_)), deflate(deflate_), declared_size(declared_size_), crc(crc_) {}
  std::string name;
  std::string data;
  bool deflate;
  std::optional<std::uint64_t> declared_size;  // the uncompressed size the headers state
  std::optional<std::uint32_t> crc;            // the CRC-32 the headers state
};

namespace detail {

inline void put(std::string& out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

inline std::string raw_deflate(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace detail

// `zip64_end`: the directory's place and count are given by a ZIP64 end record
// (the classic end record then holds 0xffff and 0xffffffff).
inline std::string build_test_zip(const std::vector<test_zip_entry>& entries, bool zip64_end = false) {
  using detail::put;
  std::string out, central;
  for (const test_zip_entry& e : entries) {
    const std::string body = e.deflate ? detail::raw_deflate(e.data) : e.data;
    const std::uint32_t crc = e.crc.value_or(
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size())));
    const std::uint64_t usize = e.declared_size.value_or(e.data.size());
    const bool zip64 = usize >= 0xffffffffu;
    std::string extra;
    if (zip64) {
      put(extra, 0x0001, 2);
      put(extra, 16, 2);
      put(extra, usize, 8);
      put(extra, body.size(), 8);
    }
    const std::uint64_t offset = out.size();
    auto header = [&](std::string& h, bool is_central) {
      put(h, is_central ? 0x02014b50 : 0x04034b50, 4);
      if (is_central) put(h, (3 << 8) | 45, 2);
      put(h, zip64 ? 45 : 20, 2);
      put(h, 0, 2);                          // flags
      put(h, e.deflate ? 8 : 0, 2);          // method
      put(h, 0, 2);                          // time
      put(h, 0x0021, 2);                     // date
      put(h, crc, 4);
      put(h, zip64 ? 0xffffffffu : body.size(), 4);
      put(h, zip64 ? 0xffffffffu : usize, 4);
      put(h, e.name.size(), 2);
      put(h, extra.size(), 2);
      if (is_central) {
        put(h, 0, 2);                        // comment
        put(h, 0, 2);                        // disk
        put(h, 0, 2);                        // internal attributes
        put(h, 0100644u << 16, 4);
        put(h, offset, 4);
      }
      h += e.name;
      h += extra;
    };
    header(out, false);
    out += body;
    header(central, true);
  }
  const std::uint64_t central_offset = out.size();
  out += central;
  if (zip64_end) {
    const std::uint64_t record = out.size();
    put(out, 0x06064b50, 4);
    put(out, 44, 8);  // size of the rest of the record
    put(out, (3 << 8) | 45, 2);
    put(out, 45, 2);
    put(out, 0, 4);
    put(out, 0, 4);
    put(out, entries.size(), 8);
    put(out, entries.size(), 8);
    put(out, central.size(), 8);
    put(out, central_offset, 8);
    put(out, 0x07064b50, 4);  // locator
    put(out, 0, 4);
    put(out, record, 8);
    put(out, 1, 4);
  }
  put(out, 0x06054b50, 4);
  put(out, 0, 2);
  put(out, 0, 2);
  put(out, zip64_end ? 0xffff : entries.size(), 2);
  put(out, zip64_end ? 0xffff : entries.size(), 2);
  put(out, zip64_end ? 0xffffffffu : central.size(), 4);
  put(out, zip64_end ? 0xffffffffu : central_offset, 4);
  put(out, 0, 2);
  return out;
}

// A central directory of `entries` headers of 46 bytes (empty names, no entry
// data before it) and its end record: the most entries for the fewest bytes.
// The 16-bit count of the end record keeps the low bits of a larger number.
inline std::string build_bare_directory(std::size_t entries) {
  using detail::put;
  std::string out;
  out.reserve(entries * 46 + 22);
  for (std::size_t i = 0; i < entries; ++i) {
    put(out, 0x02014b50, 4);
    out.append(42, '\0');
  }
  const std::size_t size = out.size();
  put(out, 0x06054b50, 4);
  put(out, 0, 4);
  put(out, entries, 2);
  put(out, entries, 2);
  put(out, size, 4);
  put(out, 0, 4);
  put(out, 0, 2);
  return out;
}

// `zip` with `copies` more copies of its own end record as its comment, so
// that every one of them points at its central directory. At most 2,978
// copies fit a comment.
inline std::string with_end_record_copies(std::string zip, std::size_t copies) {
  const std::string end = zip.substr(zip.size() - 22, 22);
  const std::size_t comment = copies * end.size();
  if (comment > 0xffff) throw std::invalid_argument("comment too long");
  zip.resize(zip.size() - 2);
  detail::put(zip, comment, 2);
  for (std::size_t i = 0; i < copies; ++i) zip += end;
  return zip;
}

}  // namespace varnoke::testing
