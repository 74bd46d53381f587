#include "import/zip_reader.h"

#include <zip.h>

#include <optional>

namespace varnoke {
namespace {

constexpr std::size_t kReadChunkBytes = 1 << 20;

// Central-directory layout (little-endian), as far as the names need it.
constexpr std::uint32_t kEndRecordSig = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kZip64EndRecordSig = 0x06064b50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
constexpr std::size_t kEndRecordBytes = 22;
constexpr std::size_t kZip64LocatorBytes = 20;
constexpr std::size_t kZip64EndRecordBytes = 56;
constexpr std::size_t kCentralHeaderBytes = 46;
constexpr std::size_t kMaxCommentBytes = 65535;

std::uint64_t le(std::string_view b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

std::string error_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

// The names of the central directory that the end record at `end` describes;
// none when it does not describe one inside the archive.
std::optional<std::vector<std::string>> names_at(std::string_view b, std::size_t end) {
  std::uint64_t count = le(b, end + 10, 2);
  std::uint64_t offset = le(b, end + 16, 4);
  if (count == 0xffff || offset == 0xffffffff) {
    if (end < kZip64LocatorBytes || le(b, end - kZip64LocatorBytes, 4) != kZip64LocatorSig) return std::nullopt;
    const std::uint64_t at = le(b, end - kZip64LocatorBytes + 8, 8);
    if (at > b.size() || b.size() - at < kZip64EndRecordBytes || le(b, at, 4) != kZip64EndRecordSig) {
      return std::nullopt;
    }
    count = le(b, at + 32, 8);
    offset = le(b, at + 48, 8);
  }
  // Every header takes at least 46 bytes: a count beyond that cannot be walked.
  if (count > b.size() / kCentralHeaderBytes) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(count);
  std::uint64_t pos = offset;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (pos > b.size() || b.size() - pos < kCentralHeaderBytes || le(b, pos, 4) != kCentralHeaderSig) {
      return std::nullopt;
    }
    const std::uint64_t name_len = le(b, pos + 28, 2);
    const std::uint64_t rest = name_len + le(b, pos + 30, 2) + le(b, pos + 32, 2);
    if (b.size() - pos - kCentralHeaderBytes < name_len) return std::nullopt;
    names.emplace_back(b.substr(pos + kCentralHeaderBytes, name_len));
    pos += kCentralHeaderBytes + rest;
  }
  return names;
}

// libzip shows a NUL inside a name as a blank; the raw names keep it.
bool same_name(std::string_view raw, const char* shown) {
  std::size_t i = 0;
  for (; i < raw.size(); ++i) {
    const char expect = raw[i] == '\0' ? ' ' : raw[i];
    if (shown[i] != expect) return false;
  }
  return shown[i] == '\0';
}

}  // namespace

struct zip_reader::impl {
  std::string bytes;
  zip_t* archive = nullptr;
  // The raw names, or none when the central directory that libzip read could
  // not be walked to the same names.
  std::optional<std::vector<std::string>> names;
  ~impl() {
    if (archive != nullptr) zip_discard(archive);
  }
};

zip_reader::zip_reader(std::unique_ptr<impl> p) : impl_(std::move(p)) {}
zip_reader::zip_reader(zip_reader&&) noexcept = default;
zip_reader& zip_reader::operator=(zip_reader&&) noexcept = default;
zip_reader::~zip_reader() = default;

Result<zip_reader> zip_reader::open(std::string bytes) {
  auto p = std::make_unique<impl>();
  p->bytes = std::move(bytes);
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(p->bytes.data(), p->bytes.size(), 0, &err);
  if (src == nullptr) {
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    return fail(text);
  }
  p->archive = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (p->archive == nullptr) {
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    zip_source_free(src);
    return fail(text);
  }
  zip_error_fini(&err);

  // Find the end record whose directory libzip read: the same count and names.
  const std::string_view b = p->bytes;
  const zip_int64_t count = zip_get_num_entries(p->archive, 0);
  if (b.size() >= kEndRecordBytes) {
    const std::size_t last = b.size() - kEndRecordBytes;
    const std::size_t first = last > kMaxCommentBytes ? last - kMaxCommentBytes : 0;
    for (std::size_t end = last + 1; end-- > first && !p->names;) {
      if (le(b, end, 4) != kEndRecordSig) continue;
      auto names = names_at(b, end);
      if (!names || static_cast<zip_int64_t>(names->size()) != count) continue;
      bool same = true;
      for (zip_int64_t i = 0; i < count && same; ++i) {
        const char* shown = zip_get_name(p->archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        same = shown != nullptr && same_name((*names)[static_cast<std::size_t>(i)], shown);
      }
      if (same) p->names = std::move(names);
    }
  }
  return zip_reader(std::move(p));
}

std::uint64_t zip_reader::entry_count() const {
  const zip_int64_t n = zip_get_num_entries(impl_->archive, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

Result<zip_reader::entry_header> zip_reader::entry(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(impl_->archive, index, 0, &st) != 0) return fail(zip_strerror(impl_->archive));
  if ((st.valid & ZIP_STAT_SIZE) == 0) return fail(error_text(ZIP_ER_INCONS));
  // A directory libzip read but that does not walk to the same names is not trusted.
  if (!impl_->names) return fail(error_text(ZIP_ER_INCONS));
  return entry_header{(*impl_->names)[index], st.size};
}

Result<std::string> zip_reader::read(std::uint64_t index, std::uint64_t cap) const {
  auto header = entry(index);
  if (!header) return fail(header.error());
  zip_file_t* file = zip_fopen_index(impl_->archive, index, 0);
  if (file == nullptr) return fail(zip_strerror(impl_->archive));
  struct closer {
    zip_file_t* f;
    ~closer() { zip_fclose(f); }
  } close_file{file};

  const std::uint64_t limit = std::min(header->declared_size, cap);
  std::string out;
  out.resize(static_cast<std::size_t>(limit));
  std::uint64_t used = 0;
  while (used < limit) {
    const std::uint64_t want = std::min<std::uint64_t>(limit - used, kReadChunkBytes);
    const zip_int64_t got = zip_fread(file, out.data() + used, want);
    if (got < 0) return fail(zip_file_strerror(file));
    if (got == 0) return fail(error_text(ZIP_ER_INCONS));  // inflated data shorter than declared
    used += static_cast<std::uint64_t>(got);
  }
  if (header->declared_size <= cap) {
    // One more read reaches the end: libzip compares the CRC-32 there, and any
    // byte still coming means the inflated data is longer than declared.
    char extra = 0;
    const zip_int64_t got = zip_fread(file, &extra, 1);
    if (got < 0) return fail(zip_file_strerror(file));
    if (got > 0) return fail(error_text(ZIP_ER_INCONS));
  }
  return out;
}

std::string zip_reader::missing_entry_text() { return error_text(ZIP_ER_NOENT); }

}  // namespace varnoke
