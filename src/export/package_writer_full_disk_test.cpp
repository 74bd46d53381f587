// The export on a full disk: a small tmpfs mounted in the private mount
// namespace the test runs in (tests/support/netns/run). A failed export gives
// back every byte it took and leaves the previous target as it was.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "export/package_writer.h"
#include "export/package_writer_test_support.h"
#include "workspace/test_home.h"

namespace varnoke {
namespace {

namespace fs = std::filesystem;
using testing::digest_text;
using testing::folder_names;
using testing::kTempFileWays;
using testing::read_file;
using testing::total_of;
using testing::writer_seams_scope;

constexpr const char* kDiskSize = "size=64k";

// A fresh 64 KiB tmpfs, unmounted at the end.
class small_disk {
 public:
  small_disk() {
    const char* work = std::getenv("VARNOKE_TEST_WORK");
    if (work == nullptr) throw std::runtime_error("run inside tests/support/netns/run");
    dir_ = std::string(work) + "/disk";
    fs::create_directories(dir_);
    if (::mount("varnoke-test-disk", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, kDiskSize) != 0) {
      throw std::runtime_error(std::string("mount tmpfs: ") + std::strerror(errno));
    }
  }
  ~small_disk() { ::umount(dir_.c_str()); }
  small_disk(const small_disk&) = delete;
  small_disk& operator=(const small_disk&) = delete;
  const std::string& dir() const { return dir_; }
  unsigned long free_blocks() const {
    struct statvfs st {};
    return ::statvfs(dir_.c_str(), &st) == 0 ? st.f_bfree : 0;
  }

 private:
  std::string dir_;
};

TEST(PackageWriterFullDisk, AFailedExportGivesTheSpaceBackAndLeavesThePreviousTarget) {
  const std::string big = digest_text(400000);
  const std::vector<package_entry> entries = {{"objects/" + std::string(64, 'e'), big}};
  for (const auto& way : kTempFileWays) {
    writer_seams_scope seams(way);
    for (const char* format : {"zip", "html"}) {
      SCOPED_TRACE(std::string(way.name) + " " + format);
      small_disk disk;
      const std::string target = disk.dir() + "/out." + format;
      testing::write_file(target, "previous");
      const unsigned long free_before = disk.free_blocks();

      const Status written = write_export_file(format, target, "{}", big, "", entries, total_of(entries));
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), "No space left on device (os error 28)");
      EXPECT_EQ(read_file(target), "previous");
      EXPECT_EQ(folder_names(disk.dir()), std::vector<std::string>{"out." + std::string(format)});
      EXPECT_EQ(disk.free_blocks(), free_before);
      // The disk is not left full: an export that fits still goes through.
      ASSERT_TRUE(write_export_file(format, target, "{}", "<small>", "", {}, 0));
      EXPECT_EQ(folder_names(disk.dir()), std::vector<std::string>{"out." + std::string(format)});
    }
  }
}

}  // namespace
}  // namespace varnoke
