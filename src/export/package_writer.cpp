#include "export/package_writer.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>

#include "common/text_util.h"
#include "workspace/original_file.h"

namespace varnoke {
namespace {

constexpr int kDeflateLevel = 6;
constexpr zip_uint16_t kDosDate1980 = 0x0021;  // 1980-01-01
constexpr zip_uint16_t kDosTimeMidnight = 0;
constexpr zip_uint32_t kRegularFile0644 = 0100644u << 16;
constexpr mode_t kOutputFileMode = 0666;  // less the user's umask, as for any file the user saves
constexpr std::size_t kCopyChunkBytes = 1 << 20;

std::string zip_error_text(zip_error_t* err) {
  std::string text = zip_error_strerror(err);
  zip_error_fini(err);
  return text;
}

std::string zip_error_strerror_of(int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  return zip_error_text(&err);
}

// An archive built in libzip's in-memory source, read back in chunks.
class memory_archive {
 public:
  explicit memory_archive(zip_source_t* src) : src_(src) {}
  memory_archive(memory_archive&& o) noexcept : src_(o.src_) { o.src_ = nullptr; }
  memory_archive(const memory_archive&) = delete;
  ~memory_archive() {
    if (src_ != nullptr) zip_source_free(src_);
  }
  zip_source_t* source() const { return src_; }

 private:
  zip_source_t* src_;
};

// One entry compressed with libdeflate and handed to libzip as it is: a source
// whose stat names the Deflate method, both sizes and the CRC is stored without
// being compressed again. The stream is made when libzip first asks (as it
// writes the entry) and dropped once libzip has read it, so only one entry's
// stream is held at a time.
class deflated_entry {
 public:
  deflated_entry(libdeflate_compressor* compressor, const std::string& bytes)
      : compressor_(compressor), bytes_(bytes) {
    zip_error_init(&error_);
  }
  ~deflated_entry() { zip_error_fini(&error_); }
  deflated_entry(const deflated_entry&) = delete;
  deflated_entry& operator=(const deflated_entry&) = delete;

  static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<deflated_entry*>(self)->answer(data, len, cmd);
  }

 private:
  bool make_stream() {
    const std::size_t bound = libdeflate_deflate_compress_bound(compressor_, bytes_.size());
    stream_.reset(new (std::nothrow) char[bound]);
    if (stream_ == nullptr) {
      zip_error_set(&error_, ZIP_ER_MEMORY, 0);
      return false;
    }
    stream_size_ = libdeflate_deflate_compress(compressor_, bytes_.data(), bytes_.size(), stream_.get(), bound);
    if (stream_size_ == 0) {  // the bound always fits; never seen
      zip_error_set(&error_, ZIP_ER_INTERNAL, 0);
      return false;
    }
    crc_ = libdeflate_crc32(0, bytes_.data(), bytes_.size());
    measured_ = true;
    return true;
  }

  zip_int64_t answer(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_READABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_SUPPORTS);
      case ZIP_SOURCE_STAT: {
        if (!measured_ && !make_stream()) return -1;
        zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error_);
        if (st == nullptr) return -1;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
        st->size = bytes_.size();
        st->comp_size = stream_size_;
        st->comp_method = ZIP_CM_DEFLATE;
        st->crc = crc_;
        return sizeof(*st);
      }
      case ZIP_SOURCE_OPEN:
        read_at_ = 0;
        return stream_ != nullptr || make_stream() ? 0 : -1;
      case ZIP_SOURCE_READ: {
        const std::size_t n = std::min<std::size_t>(len, stream_size_ - read_at_);
        std::memcpy(data, stream_.get() + read_at_, n);
        read_at_ += n;
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_CLOSE:
        stream_.reset();  // the sizes and the CRC stay for the stat after the copy
        return 0;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      case ZIP_SOURCE_FREE:
        delete this;
        return 0;
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  libdeflate_compressor* compressor_;
  const std::string& bytes_;  // owned by the caller until the archive closes
  std::unique_ptr<char[]> stream_;
  std::size_t stream_size_ = 0;
  std::size_t read_at_ = 0;
  std::uint32_t crc_ = 0;
  bool measured_ = false;  // the sizes and the CRC are known
  zip_error_t error_;
};

struct compressor_deleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using compressor_ptr = std::unique_ptr<libdeflate_compressor, compressor_deleter>;

// Adds one entry with the fixed layout: Deflate, 1980-01-01 00:00:00, a
// regular file 0644.
Status add_entry(zip_t* za, libdeflate_compressor* compressor, const std::string& name, const std::string& bytes) {
  auto* entry = new deflated_entry(compressor, bytes);
  zip_source_t* s = zip_source_function(za, &deflated_entry::callback, entry);
  if (s == nullptr) {
    delete entry;
    return fail(zip_strerror(za));
  }
  const zip_int64_t idx = zip_file_add(za, name.c_str(), s, 0);
  if (idx < 0) {
    zip_source_free(s);
    return fail(zip_strerror(za));
  }
  const auto i = static_cast<zip_uint64_t>(idx);
  if (zip_file_set_dostime(za, i, kDosTimeMidnight, kDosDate1980, 0) != 0 ||
      zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, kRegularFile0644) != 0) {
    return fail(zip_strerror(za));
  }
  return {};
}

// The whole package in memory, entries in the fixed order; no comment, no
// folder entries, no extra fields.
Result<memory_archive> build_package(const std::string& manifest_text, const std::string& html_report,
                                     const std::vector<package_entry>& entries) {
  const compressor_ptr compressor(libdeflate_alloc_compressor(kDeflateLevel));
  if (compressor == nullptr) return fail(zip_error_strerror_of(ZIP_ER_MEMORY));
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (src == nullptr) return fail(zip_error_text(&err));
  memory_archive archive(src);
  zip_t* za = zip_open_from_source(src, ZIP_TRUNCATE, &err);
  if (za == nullptr) return fail(zip_error_text(&err));
  zip_error_fini(&err);
  zip_source_keep(src);  // the archive's close must leave the written bytes to us

  Status added = add_entry(za, compressor.get(), "manifest.json", manifest_text);
  if (added) added = add_entry(za, compressor.get(), "report.html", html_report);
  for (std::size_t i = 0; added && i < entries.size(); ++i) {
    added = add_entry(za, compressor.get(), entries[i].name, entries[i].bytes);
  }
  if (!added) {
    zip_discard(za);
    return fail(added.error());
  }
  if (zip_close(za) != 0) {
    std::string text = zip_strerror(za);
    zip_discard(za);
    return fail(text);
  }
  return archive;
}

Status copy_archive(int fd, const memory_archive& archive) {
  zip_source_t* src = archive.source();
  if (zip_source_open(src) != 0) return fail(zip_error_strerror(zip_source_error(src)));
  std::string chunk(kCopyChunkBytes, '\0');
  Status status;
  for (;;) {
    const zip_int64_t n = zip_source_read(src, chunk.data(), chunk.size());
    if (n < 0) {
      status = fail(zip_error_strerror(zip_source_error(src)));
      break;
    }
    if (n == 0) break;
    status = write_all(fd, std::string_view(chunk.data(), static_cast<std::size_t>(n)));
    if (!status) break;
  }
  zip_source_close(src);
  return status;
}

std::string parent_dir(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string last_component(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string export_temp_name() { return ".varnoke-export-" + uuid_v4() + ".tmp"; }

// Closes a descriptor on every way out.
struct fd_guard {
  int fd;
  ~fd_guard() {
    if (fd >= 0) ::close(fd);
  }
};

// The target's folder, opened once: every later step names files relative to
// it, so the folder cannot be swapped (for a link to elsewhere) under the
// export. A folder the user may write but not list still takes the output,
// though it cannot be synced then. -1 with errno when it cannot be opened.
int open_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
  return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// A file in the folder `dir` that has no name until it is linked: a crash or
// a kill before that leaves nothing behind. -1 with errno when the open fails.
int open_unnamed(int dir) {
  if (export_write_test_seams().refuse_unnamed_files) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kOutputFileMode);
}

// The errors of a file system (or a kernel) that cannot make unnamed files.
bool refuses_unnamed_files(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// Gives the unnamed file behind `fd` the name `name` in the folder `dir`,
// never replacing a file.
Status link_unnamed(int fd, int dir, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  const int err = errno;
  // Without /proc mounted, a process allowed to may link the descriptor itself.
  if (err == ENOENT && ::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return {};
  return fail(os_error_text(err));
}

// Writes the output through `write_content` to a new file beside `target`,
// syncs it and renames it over the target. Where the file system allows, the
// file has no name until it is whole and synced; elsewhere it carries the
// temporary name from the start. Any failure removes the temporary file and
// leaves the target as it was.
Status replace_target(const std::string& target, const std::function<Status(int)>& write_content) {
  const std::string name = last_component(target);
  const std::string temp = export_temp_name();
  const int dir = open_folder(parent_dir(target));
  if (dir < 0) return fail(os_error_text(errno));
  const fd_guard dir_guard{dir};
  // A target ending in "/" names a folder, which a file cannot replace; the
  // rename of a path would say so.
  if (name.empty()) return fail(os_error_text(ENOTDIR));

  int fd = open_unnamed(dir);
  const bool unnamed = fd >= 0;
  if (!unnamed) {
    if (!refuses_unnamed_files(errno)) return fail(os_error_text(errno));
    fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOutputFileMode);
    if (fd < 0) return fail(os_error_text(errno));
  }
  bool named = !unnamed;
  Status written = write_content(fd);
  if (written && ::fsync(fd) != 0) written = fail(os_error_text(errno));
  if (written && export_write_test_seams().before_naming) export_write_test_seams().before_naming();
  if (written && unnamed) {
    written = link_unnamed(fd, dir, temp);
    named = static_cast<bool>(written);
  }
  if (::close(fd) != 0 && written) written = fail(os_error_text(errno));
  if (written && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) written = fail(os_error_text(errno));
  if (!written) {
    if (named) ::unlinkat(dir, temp.c_str(), 0);  // a failure of the removal is ignored
    return written;
  }
  ::fsync(dir);  // best effort: the rename is done either way
  return {};
}

}  // namespace

std::string export_temp_path(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  return dir + export_temp_name();
}

Status write_export_file(std::string_view format, const std::string& target, const std::string& manifest_text,
                         const std::string& html_report, const std::string& markdown_report,
                         const std::vector<package_entry>& entries, std::uint64_t included_total) {
  const std::uint64_t total = html_report.size() + included_total + manifest_text.size();
  if (total > kMaxExportOutputBytes) return fail("package_export_budget_50mb_exceeded");
  if (format != "md" && format != "html" && format != "zip") return fail("unsupported_export_format");

  // The package is built whole in memory first: a libzip failure creates no file.
  std::optional<memory_archive> archive;
  if (format == "zip") {
    auto built = build_package(manifest_text, html_report, entries);
    if (!built) return fail(built.error());
    archive.emplace(std::move(*built));
  }
  return replace_target(target, [&](int fd) {
    return archive ? copy_archive(fd, *archive)
                   : write_all(fd, format == "md" ? std::string_view(markdown_report) : html_report);
  });
}

export_write_seams& export_write_test_seams() {
  static export_write_seams seams;
  return seams;
}

}  // namespace varnoke
