/*
 * Drives write_export_file against real temporary folders and judges it from outside: by the
 * returned Status, by the bytes of the target, by the folder's listing afterwards and, for
 * packages, by what an independent reader parses. Where the outcome could depend on how the
 * temporary file is made, a test repeats itself over kTempFileWays under a writer_seams_scope,
 * which sets the writer's shared seams and clears them when the round ends. A before_naming hook
 * must therefore be installed after that scope is built, and again in each round. Tests that
 * change process state, such as the umask or the file size limit, put it back before they check
 * anything.
 */
#include "export/package_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "common/sha256.h"
#include "export/export_test_support.h"
#include "export/package_writer_test_support.h"

namespace varnoke {
namespace {

namespace fs = std::filesystem;
using testing::digest_text;
using testing::entry_names;
using testing::folder_names;
using testing::is_temp_name;
using testing::kTempFileWays;
using testing::read_file;
using testing::read_package_independently;
using testing::temp_home;
using testing::total_of;
using testing::writer_seams_scope;

TEST(PackageWriter, WritesTheFixedLayoutThatAnIndependentReaderSees) {
  temp_home tmp;
  const std::string target = tmp.dir() + "/out.zip";
  const std::string id_a(64, 'a'), id_b(64, 'b'), id_c(64, 'c');
  std::string records = "[";  // large enough for several Deflate blocks and many reads by libzip
  for (int i = 0; records.size() < (1 << 20); ++i) records += "{\"price\":\"0." + std::to_string(i % 977) + "\"},";
  // The last comma becomes the closing bracket, which makes the text a valid JSON array. The loop
  // has run by then, so the opening bracket is never the character replaced.
  records.back() = ']';
  // The contents cover a NUL and a 0xFF byte, an empty body, digests that compress poorly and a
  // long repetitive text. The first one needs its explicit length of 8, because a plain C string
  // would end at the NUL after three bytes.
  const std::vector<package_entry> entries = {
      {"objects/" + id_a, std::string("bin\0ary\xff", 8)},
      {"normalized/" + id_a + ".json", "[{\"k\":1}]"},
      {"objects/" + id_b, ""},
      {"normalized/" + id_b + ".json", "[]"},
      {"objects/" + id_c, digest_text(300000)},
      {"normalized/" + id_c + ".json", records},
  };
  const std::string manifest = "{\n  \"schema\": \"\xe6\xb8\xac\"\n}";
  const std::string html = "<!doctype html><html></html>";
  ASSERT_TRUE(write_export_file("zip", target, manifest, html, "unused", entries, total_of(entries)));

  const json_value pkg = read_package_independently(target);
  // The writer puts the manifest and the report first and then the entries in the order given.
  // `names` and `contents` are filled in that same order, so index i means the same member in both
  // and in the reader's lists.
  std::vector<std::string> names = {"manifest.json", "report.html"};
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_EQ(entry_names(pkg), names);
  std::vector<std::string> contents = {manifest, html};
  for (const auto& e : entries) contents.push_back(e.bytes);
  EXPECT_EQ(pkg["comment"], json_value(""));
  EXPECT_EQ(pkg["testzip"], json_value());  // every CRC checks out
  EXPECT_FALSE(pkg["zip64_end_record"].as_bool());
  EXPECT_TRUE(pkg["end_record_closes_file"].as_bool());
  EXPECT_TRUE(pkg["unzip_test_ok"].as_bool());
  const json_array& found = pkg["entries"].as_array();
  const json_array& central = pkg["central"].as_array();
  // Both sizes are asserted before the loop because it indexes four lists with one i.
  ASSERT_EQ(found.size(), names.size());
  ASSERT_EQ(central.size(), names.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    const json_value& e = found[i];
    const json_value& c = central[i];
    SCOPED_TRACE(e["name"].as_string());
    EXPECT_EQ(e["sha256"], json_value(sha256_hex(contents[i])));
    EXPECT_TRUE(e["stream_inflates_to_content"].as_bool());
    EXPECT_TRUE(e["crc_matches"].as_bool());
    EXPECT_TRUE(e["sizes_match"].as_bool());
    EXPECT_FALSE(e["is_dir"].as_bool());
    // The upper 16 bits hold the Unix mode, a regular file with rw-r--r--. Equality also requires
    // the lower 16 bits, the DOS attributes, to be zero.
    EXPECT_EQ(e["external_attr"], json_value(0100644u << 16));
    EXPECT_EQ(c["made_by_os"], json_value(3));  // Unix, so the mode bits count
    EXPECT_EQ(c["extra_len"], json_value(0));
    EXPECT_EQ(c["comment_len"], json_value(0));
    EXPECT_EQ(e["local"]["extra_len"], json_value(0));
    // The local header and the central directory each store these fields, and readers differ in
    // which copy they use, so both must agree. Method 8 is Deflate.
    for (const json_value* h : {&e["local"], &c}) {
      EXPECT_EQ((*h)["method"], json_value(8));
      // A DOS date packs year, month and day: year offset 0, month 1 and day 1 give 1 << 5 | 1 =
      // 0x21, the earliest date the format can hold. A fixed stamp keeps the time of the export
      // out of the package.
      EXPECT_EQ((*h)["dosdate"], json_value(0x0021));
      EXPECT_EQ((*h)["dostime"], json_value(0));
      EXPECT_EQ((*h)["flags"].as_i64().value() & 0x0009, 0) << "no encryption, no data descriptor";
    }
  }
}

// The first two members come from their own arguments and not from the entry list, so an empty
// list with a total of 0 still gives a valid package of two.
TEST(PackageWriter, APackageWithoutObjectsHoldsTheManifestAndTheReport) {
  temp_home tmp;
  const std::string target = tmp.dir() + "/empty.zip";
  ASSERT_TRUE(write_export_file("zip", target, "{}", "<html>", "", {}, 0));
  EXPECT_EQ(entry_names(read_package_independently(target)),
            (std::vector<std::string>{"manifest.json", "report.html"}));
}

TEST(PackageWriter, TextFormatsWriteTheirReportAsItIs) {
  temp_home tmp;
  for (const char* format : {"html", "md"}) {
    const std::string target = tmp.dir() + "/out." + format;
    ASSERT_TRUE(write_export_file(format, target, "{}", "<p>\xe4\xb8\xad</p>", "# md\n", {}, 0));
    // Both texts are passed in each round and the format alone picks one. The conversion to
    // std::string makes this a comparison of text rather than of pointers.
    EXPECT_EQ(read_file(target), std::string(format) == "md" ? "# md\n" : "<p>\xe4\xb8\xad</p>");
  }
  EXPECT_EQ(folder_names(tmp.dir()), (std::vector<std::string>{"out.html", "out.md"}));
}

TEST(PackageWriter, TheTotalBudgetCountsReportIncludedDataAndManifestForEveryFormat) {
  temp_home tmp;
  const std::string manifest = "{\"m\":1}";
  const std::vector<package_entry> entries = {{"objects/" + std::string(64, 'c'), std::string(1 << 20, 'o')},
                                              {"normalized/" + std::string(64, 'c') + ".json", "[]"}};
  const std::uint64_t included = total_of(entries);
  // The HTML takes exactly what the manifest (7 bytes) and the entries (1048576 + 2 = 1048578
  // bytes) leave of the limit, so the sum equals kMaxExportOutputBytes and the next call shows
  // that the limit itself is still allowed.
  const std::string html(kMaxExportOutputBytes - included - manifest.size(), 'h');

  const std::string at_limit = tmp.dir() + "/limit.zip";
  ASSERT_TRUE(write_export_file("zip", at_limit, manifest, html, "", entries, included));
  EXPECT_EQ(entry_names(read_package_independently(at_limit)).size(), 4u);

  const std::string html_over = html + "h";
  // One byte more is refused in each format. The Markdown text is only a few bytes here, so its
  // refusal shows that the HTML report and the entries count even when the format does not write
  // them.
  for (const char* format : {"zip", "html", "md"}) {
    const std::string target = tmp.dir() + "/over." + format;
    EXPECT_EQ(write_export_file(format, target, manifest, html_over, "# small\n", entries, included),
              fail("package_export_budget_50mb_exceeded"))
        << format;
  }
  EXPECT_EQ(folder_names(tmp.dir()), std::vector<std::string>{"limit.zip"});
}

TEST(PackageWriter, AnUnknownFormatCreatesNothing) {
  temp_home tmp;
  // "ZIP" is refused because formats are matched by exact case.
  for (const char* format : {"pdf", "ZIP", ""}) {
    EXPECT_EQ(write_export_file(format, tmp.dir() + "/out", "{}", "", "", {}, 0), fail("unsupported_export_format"));
  }
  EXPECT_TRUE(folder_names(tmp.dir()).empty());
}

TEST(PackageWriter, ReplacesAnExistingTargetWhole) {
  temp_home tmp;
  const std::string target = tmp.dir() + "/report.html";
  // The old content is far longer than the new one, so writing over it in place without truncating
  // would leave a tail of x behind.
  testing::write_file(target, std::string(100000, 'x'));
  ASSERT_TRUE(write_export_file("html", target, "{}", "<new>", "", {}, 0));
  EXPECT_EQ(read_file(target), "<new>");
  EXPECT_EQ(folder_names(tmp.dir()), std::vector<std::string>{"report.html"});
}

// Files of this process may not grow past `bytes` while it lives.
struct file_size_limit {
  rlimit old{};
  explicit file_size_limit(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit lower = old;
    // Only the soft limit is lowered. The hard limit stays as it was, which lets the destructor
    // raise the soft one again without any privilege.
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~file_size_limit() { ::setrlimit(RLIMIT_FSIZE, &old); }
};

TEST(PackageWriter, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
  temp_home tmp;
  // A hexadecimal digit carries four bits, so Deflate can at best halve this text; about 100000
  // bytes remain, and the zip passes the 4096 byte limit just as the plain HTML does.
  const std::string big = digest_text(200000);
  const std::vector<package_entry> entries = {{"objects/" + std::string(64, 'd'), big}};
  for (const auto& way : kTempFileWays) {
    writer_seams_scope seams(way);
    for (const char* format : {"zip", "html"}) {
      SCOPED_TRACE(std::string(way.name) + " " + format);
      const std::string target = tmp.dir() + "/out." + format;
      testing::write_file(target, "previous");
      Status written;
      {
        // The limit applies to any file this process writes, so it ends with this inner block,
        // before the checks run and before a failure could be logged to a file.
        file_size_limit limit(4096);
        written = write_export_file(format, target, "{}", big, "", entries, total_of(entries));
      }
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), "File too large (os error 27)");
      EXPECT_EQ(read_file(target), "previous");
      EXPECT_EQ(folder_names(tmp.dir()), std::vector<std::string>{"out." + std::string(format)});
      // Each round expects to find its own target alone in the folder, so the file must go before
      // the next format or way begins.
      fs::remove(target);
    }
  }
}

TEST(PackageWriter, TheOutputCarriesANameOnlyOnceWrittenAndSyncedWhereTheFileSystemAllows) {
  temp_home tmp;
  const std::string target = tmp.dir() + "/out.zip";
  for (const auto& way : kTempFileWays) {
    SCOPED_TRACE(way.name);
    writer_seams_scope seams(way);
    testing::write_file(target, "previous");
    std::vector<std::string> while_unnamed;
    // The hook lists the folder at the last moment before the output gets its name. The seams
    // scope only set the flag, so it does not overwrite this assignment, and its destructor drops
    // the hook at the end of the round.
    export_write_test_seams().before_naming = [&] { while_unnamed = folder_names(tmp.dir()); };
    ASSERT_TRUE(write_export_file("zip", target, "{}", "<html>", "", {}, 0));
    if (way.refuse_unnamed_files) {
      // Without unnamed files the temporary name is there from the start.
      ASSERT_EQ(while_unnamed.size(), 2u);
      // folder_names sorts, and "." comes before "o", so the temporary name is first.
      EXPECT_TRUE(is_temp_name(while_unnamed[0])) << while_unnamed[0];
      EXPECT_EQ(while_unnamed[1], "out.zip");
    } else {
      EXPECT_EQ(while_unnamed, std::vector<std::string>{"out.zip"});  // a kill now leaves nothing
    }
    EXPECT_EQ(entry_names(read_package_independently(target)),
              (std::vector<std::string>{"manifest.json", "report.html"}));
    EXPECT_EQ(folder_names(tmp.dir()), std::vector<std::string>{"out.zip"});
  }
}

// Someone who may write the folder's parent swaps the folder for a link to
// another folder just before the output gets its name: the output still goes
// to the folder that was opened.
TEST(PackageWriter, AFolderSwappedForALinkNeverReceivesTheOutput) {
  temp_home tmp;
  const std::string chosen = tmp.dir() + "/chosen", moved = tmp.dir() + "/moved", elsewhere = tmp.dir() + "/elsewhere";
  for (const auto& way : kTempFileWays) {
    SCOPED_TRACE(way.name);
    writer_seams_scope seams(way);
    fs::create_directory(chosen);
    fs::create_directory(elsewhere);
    testing::write_file(chosen + "/out.zip", "previous");
    // When the hook runs, the writer has already opened the folder. From here on the path `chosen`
    // leads to `elsewhere`, so a writer that resolved the path again to name its output would put
    // the file there.
    export_write_test_seams().before_naming = [&] {
      fs::rename(chosen, moved);
      fs::create_directory_symlink(elsewhere, chosen);
    };
    const Status written = write_export_file("zip", chosen + "/out.zip", "{}", "<html>", "", {}, 0);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(folder_names(elsewhere), std::vector<std::string>{});
    EXPECT_EQ(folder_names(moved), std::vector<std::string>{"out.zip"});
    // A file named out.zip was in the folder from the start, so the listing alone proves nothing;
    // the changed content shows that the new output arrived.
    EXPECT_NE(read_file(moved + "/out.zip"), "previous");
    if (!HasFailure()) {
      EXPECT_EQ(entry_names(read_package_independently(moved + "/out.zip")),
                (std::vector<std::string>{"manifest.json", "report.html"}));
    }
    // `chosen` is a link by now, and remove_all deletes the link without following it. All three
    // names must be free, because the next round creates and renames them again.
    for (const std::string& dir : {chosen, moved, elsewhere}) fs::remove_all(dir);
  }
}

TEST(PackageWriter, TheOutputIsReadableAndWritableAsTheUmaskAllows) {
  temp_home tmp;
  for (const auto& way : kTempFileWays) {
    writer_seams_scope seams(way);
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
      SCOPED_TRACE(std::string(way.name) + " umask " + std::to_string(mask));
      const std::string target = tmp.dir() + "/out.md";
      // The umask belongs to the whole process, so it is restored right after the call, before an
      // assertion can leave the test early.
      const mode_t old = ::umask(mask);
      const Status written = write_export_file("md", target, "{}", "", "# md\n", {}, 0);
      ::umask(old);
      ASSERT_TRUE(written) << written.error();
      // The masks 022, 077 and 0 give 0644, 0600 and 0666. A temporary file left with a private
      // mode of 0600 would fail the first and the last.
      EXPECT_EQ(static_cast<mode_t>(fs::status(target).permissions()), 0666 & ~mask);
      EXPECT_TRUE(fs::is_regular_file(target));
      fs::remove(target);
    }
  }
}

// A folder that its user may write but not list (mode 0333) takes the output.
// The tests run as root, whom no mode stops, so a child drops to an ordinary
// user first; it enters the folder before that and names the target relative
// to it, so no folder above needs to let that user through.
TEST(PackageWriter, AFolderThatMayBeWrittenButNotListedTakesTheOutput) {
  constexpr uid_t kNobody = 65534;
  temp_home tmp;
  const std::string folder = tmp.dir() + "/drop";
  fs::create_directory(folder);
  // The mode is set in a second step because the one given at creation is cut by the umask.
  fs::permissions(folder, fs::perms(0333));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The order matters: the folder is entered while still root, and the groups go before the
    // user, because setuid gives up the privilege that setgroups and setgid need.
    if (::chdir(folder.c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
        ::setuid(kNobody) != 0) {
      // _exit skips destructors and the test framework's own shutdown in the child; otherwise
      // `tmp` could be cleaned up while the parent still needs it. The code 2 means the setup
      // failed, 1 that the export failed.
      _exit(2);
    }
    const Status written = write_export_file("html", "out.html", "{}", "<p>dropped</p>", "", {}, 0);
    if (!written) std::fprintf(stderr, "export as nobody: %s\n", written.error().c_str());
    _exit(written ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(folder + "/out.html"), "<p>dropped</p>");
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"out.html"});
}

TEST(PackageWriter, AFailedRenameRemovesTheTemporaryFile) {
  temp_home tmp;
  // A folder in the target's place cannot be replaced by a file, also when
  // the target names it with a trailing "/".
  const std::string folder = tmp.dir() + "/taken";
  fs::create_directory(folder);
  testing::write_file(folder + "/inside", "kept");
  struct row {
    std::string target, error;
  };
  // A plain folder name fails as a file that would replace a folder, while a trailing "/" demands
  // that the thing being renamed is itself a folder, hence the two different system errors.
  for (const row& r : {row{folder, "Is a directory (os error 21)"}, row{folder + "/", "Not a directory (os error 20)"}}) {
    for (const auto& way : kTempFileWays) {
      SCOPED_TRACE(way.name + (" " + r.target));
      writer_seams_scope seams(way);
      const Status written = write_export_file("md", r.target, "{}", "", "# md\n", {}, 0);
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), r.error);
      // Both folders are listed, so a temporary file left beside "taken" or inside it would show.
      EXPECT_EQ(folder_names(tmp.dir()), std::vector<std::string>{"taken"});
      EXPECT_EQ(folder_names(folder), std::vector<std::string>{"inside"});
      EXPECT_EQ(read_file(folder + "/inside"), "kept");
    }
  }
}

TEST(PackageWriter, TheTemporaryFileLiesBesideTheTarget) {
  struct row {
    std::string target, folder;
  };
  // The expected folder is everything up to and including the last "/", and is empty for a bare
  // name, which keeps the file in the current folder. The dot in "b.c" must not be taken for the
  // start of an extension.
  for (const row& r : {row{"/a/b/out.zip", "/a/b/"}, row{"/out.zip", "/"}, row{"out.zip", ""},
                       row{"/a/b.c/report", "/a/b.c/"}}) {
    const std::string temp = export_temp_path(r.target);
    ASSERT_TRUE(temp.starts_with(r.folder)) << temp;
    EXPECT_TRUE(is_temp_name(temp.substr(r.folder.size()))) << temp;
  }
  // Two calls for one target give different names, so exports running at the same time do not
  // share a temporary file.
  EXPECT_NE(export_temp_path("/x/y"), export_temp_path("/x/y"));
}

}  // namespace
}  // namespace varnoke
