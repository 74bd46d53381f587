// Inputs changed after preparation: what the preflight reports for the object
// and how the run of the frozen task ends. Both re-hash on every call. Then
// what every other reader of an original answers when the original's name
// holds a FIFO or a folder: what it answers for a deleted original. Last, a
// file picked for import that is no regular file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <thread>

#include "common/sha256.h"
#include "tasks/task_test_fixture.h"

namespace varnoke::testing {
namespace {

// A FIFO in place of a file. Should a reader block opening it, a writer opens
// the FIFO after some seconds and frees it, so that the test fails instead of
// hanging.
class fifo_in_place {
 public:
  // Whatever stood at the path is removed first, because mkfifo fails on a name that exists.
  explicit fifo_in_place(const std::string& path) : path_(path) {
    std::filesystem::remove(path_);
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    // The thread uses the mutex, the condition variable and the flag, so guard_ is declared after
    // them and started last.
    guard_ = std::thread([this] {
      std::unique_lock lock(mu_);
      // With a predicate, wait_for returns false only when the five seconds pass with done_ still
      // unset, and the body then runs once per timeout. The clock measures the life of this
      // object, so what a test does while it exists has to stay below that.
      while (!cv_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; })) {
        ADD_FAILURE() << "a reader blocked opening the FIFO " << path_;
        // O_NONBLOCK keeps the guard itself from hanging: with no reader waiting, a write-only
        // open of a FIFO fails at once. With one waiting it succeeds and lets the reader go on,
        // and the close then gives that reader end of file.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    });
  }
  ~fifo_in_place() {
    {
      // Setting the flag under the mutex means the guard cannot miss it between testing the
      // predicate and going to sleep.
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    // The thread must be joined before the members it uses are destroyed; destroying a joinable
    // std::thread would end the process.
    guard_.join();
    std::filesystem::remove(path_);
  }

 private:
  std::string path_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread guard_;
};

// Adds ways to import a small object and to alter it behind the application's back, by SQL or by
// writing to its stored original.
class InputIntegrity : public TaskTest {
 protected:
  // The counter gives each import in a test its own file name. The ask price 0.42 matters: the
  // "records edited" case replaces that text, and without it the update would change nothing.
  std::string import_books() {
    return import_lines("books-" + std::to_string(++imports_) + ".jsonl",
                        {R"({"kind":"book","venue":"v","market_id":"m","outcome":"YES","unit":"token","ts_ms":1,)"
                         R"("snapshot":true,"bids":[["0.40","10"]],"asks":[["0.42","10"]]})",
                         R"({"kind":"payoff","scenario":"A","payouts":["1"]})"});
  }
  void sql(const std::string& statement, std::initializer_list<std::string> params) {
    sqlite_db db = home_.db();
    exec_sql(db, statement, params);
  }
  // New records text for the object, with its stored hash made to match it.
  void replace_rows(const std::string& id, const std::string& rows) {
    // With the hash made to match, the normalized hash check passes and the run gets as far as
    // judging the records themselves.
    sql("UPDATE objects SET rows=?,meta=json_set(meta,'$.normalized_sha256',?) WHERE sha=?",
        {rows, sha256_hex(rows), id});
  }
  int imports_ = 0;
};

TEST_F(InputIntegrity, TamperedInputsAreReportedAndEndTheRunFailed) {
  // Declared outside the table because a case's tamper function creates the FIFO, which must stay
  // in place through the preflight and the run that follow.
  std::optional<fifo_in_place> fifo;
  struct row {
    const char* name;
    std::function<void(const std::string& id)> tamper;
    const char* preflight_errors;  // the object's errors; nullptr when it is no longer in the project
    const char* run_error;
  } cases[] = {
      {"original edited", [&](const std::string& id) { write_file(original_path(id), "edited"); },
       R"(["original_hash_mismatch"])", "original_hash_mismatch"},
      {"original deleted", [&](const std::string& id) { std::remove(original_path(id).c_str()); },
       R"(["missing_original_object"])", "missing_original_object"},
      {"a FIFO in place of the original", [&](const std::string& id) { fifo.emplace(original_path(id)); },
       R"(["missing_original_object"])", "missing_original_object"},
      {"an original whose read fails",
       [&](const std::string& id) {
         // The two calls differ for this case: the preflight reports the original as missing,
         // while the run ends with the system's own error text.
         std::remove(original_path(id).c_str());
         std::filesystem::create_symlink("/proc/self/mem", original_path(id));  // reading offset 0 fails: EIO
       },
       R"(["missing_original_object"])", "Input/output error"},
      {"a folder in place of the original",
       [&](const std::string& id) {
         // The file has to go first, since create_directory does not replace one.
         std::remove(original_path(id).c_str());
         std::filesystem::create_directory(original_path(id));
       },
       R"(["missing_original_object"])", "missing_original_object"},
      {"reference only, and no original either",
       [&](const std::string& id) {
         // The SQL json('true') stores a real boolean. Together with the missing file it gives a
         // code of its own instead of missing_original_object.
         sql("UPDATE objects SET meta=json_set(meta,'$.reference_only',json('true')) WHERE sha=?", {id});
         std::remove(original_path(id).c_str());
       },
       R"(["missing_original_reference_only"])", "missing_original_reference_only"},
      {"reference_only as the text true",
       [&](const std::string& id) {
         // Without json() SQLite stores the string "true", which does not count as the flag. The
         // original is still there, so the object has no errors and the run completes.
         sql("UPDATE objects SET meta=json_set(meta,'$.reference_only','true') WHERE sha=?", {id});
       },
       "[]", "ok"},
      {"normalization version",
       [&](const std::string& id) {
         sql("UPDATE objects SET meta=json_set(meta,'$.normalized_version','normalized-records-0') WHERE sha=?", {id});
       },
       R"(["source_normalization_version_mismatch"])", "source_normalization_version_mismatch"},
      {"records edited",
       [&](const std::string& id) { sql("UPDATE objects SET rows=replace(rows,'0.42','0.43') WHERE sha=?", {id}); },
       R"(["normalized_hash_missing_or_mismatch"])", "normalized_hash_missing_or_mismatch"},
      {"normalized hash removed",
       [&](const std::string& id) {
         // A hash that is absent gives the same code as one that does not match.
         sql("UPDATE objects SET meta=json_remove(meta,'$.normalized_sha256') WHERE sha=?", {id});
       },
       R"(["normalized_hash_missing_or_mismatch"])", "normalized_hash_missing_or_mismatch"},
      {"version, records and original at once",
       [&](const std::string& id) {
         // The appended space changes the hash of the records text but not the JSON it holds. The
         // preflight collects all three errors in a fixed order, while the run stops at the first
         // of them.
         sql("UPDATE objects SET meta=json_set(meta,'$.normalized_version',1),rows=rows||' ' WHERE sha=?", {id});
         write_file(original_path(id), "edited");
       },
       R"(["source_normalization_version_mismatch","normalized_hash_missing_or_mismatch","original_hash_mismatch"])",
       "source_normalization_version_mismatch"},
      {"a record that is not an object",
       [&](const std::string& id) {
         // Two of the three entries, 7 and "x", are no objects, yet the expected list names the
         // error once.
         replace_rows(id, R"([{"kind":"book","venue":"v","market_id":"m","unit":"token","ts_ms":1,"snapshot":true,)"
                          R"("bids":[],"asks":[]},7,"x"])");
       },
       R"(["record_must_be_object"])", "record_must_be_object"},
      {"object gone from the store",
       [&](const std::string& id) {
         // With the object gone from both tables there is no plan entry to look at, so this case
         // has no preflight errors and checks only the run.
         sql("DELETE FROM links WHERE sha=?", {id});
         sql("DELETE FROM objects WHERE sha=?", {id});
       },
       nullptr, "missing_source_object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Import and preparation come before the tampering, so the task is frozen while the object is
    // still intact.
    const std::string object = import_books();
    const std::string id = prepare("history", std::vector{object});
    c.tamper(object);
    if (c.preflight_errors) {
      json_value plan = ok("task_preflight", obj({{"module", "history"},
                                                  {"parameters", json_value::object()},
                                                  {"input_ids", ids({object})}}));
      EXPECT_EQ(plan["objects"].at(0)["errors"], J(c.preflight_errors));
      // can_prepare must be true exactly when the object's error list is empty.
      EXPECT_EQ(plan["can_prepare"].is_true(), std::string(c.preflight_errors) == "[]");
    }
    EXPECT_EQ(outcome(run("task_run", obj({{"id", id}}))), c.run_error);
    // The task's stored row is checked as well as the answer: a failed run has to leave its status
    // and code there, and no result.
    const task_row_state row = task(id);
    if (std::string(c.run_error) == "ok") {
      EXPECT_EQ(row.status, "completed");
    } else {
      EXPECT_EQ(row.status, "failed");
      EXPECT_EQ(row.error, c.run_error);
      EXPECT_FALSE(row.result.has_value());
    }
    // Ends the guard thread and frees the name before the next case; for cases without a FIFO it
    // does nothing.
    fifo.reset();
  }
}

TEST_F(InputIntegrity, EveryReaderTakesAnOriginalThatIsNoFileForADeletedOne) {
  const std::string file = home_.tmp.dir() + "/books.jsonl";
  write_file(file, R"({"kind":"payoff","scenario":"A","payouts":["1"]})"
                   "\n");
  // The import takes its path from the dialog queue, so the path must be queued before the call.
  // The same holds for each export and restore below.
  dialogs_.queue_open(file);
  const std::string object = ok("import", obj({{"license", "user_owned"}}))["object_id"].as_string();
  const std::string package = home_.tmp.dir() + "/package.zip";
  dialogs_.queue_save(package);
  // The package is written while the original is still intact, so the restores further down read a
  // good copy.
  ok("export", obj({{"format", "zip"}, {"include_raw", true}}));
  const std::string path = original_path(object);

  // Each reader has one expected answer for all three states, which is how the test shows that a
  // FIFO and a folder count as a deleted file.
  struct reader {
    const char* action;
    json_value payload;
    const char* answer;
  } readers[] = {
      {"object_preview", obj({{"id", object}}), "reference_only_no_original"},
      {"object_upgrade", obj({{"id", object}}), "No such file or directory"},
      {"export", obj({{"format", "zip"}, {"include_raw", true}}), "No such file or directory"},
  };
  auto read_all = [&](const char* state) {
    for (const reader& r : readers) {
      SCOPED_TRACE(std::string(state) + ": " + r.action);
      // Of the three readers, export alone is given a save path.
      if (std::string_view(r.action) == "export") dialogs_.queue_save(home_.tmp.dir() + "/again.zip");
      EXPECT_EQ(outcome(run(r.action, r.payload)), r.answer);
    }
  };
  // The restore of a package holding that object finds the name taken by no
  // file that could hold the original: it refuses and changes nothing.
  auto restore_refused = [&] {
    // The project count is taken before the refused import and compared after it, so a project
    // left half restored would show.
    sqlite_db db = home_.db();
    const std::int64_t projects = query_count(db, "SELECT COUNT(*) FROM projects");
    dialogs_.queue_open(package);
    EXPECT_EQ(outcome(run("import", json_value::object())), "stored_original_hash_mismatch");
    EXPECT_EQ(query_count(db, "SELECT COUNT(*) FROM projects"), projects);
  };
  // The plain deletion comes first and sets the answers the other states must match. The restore
  // is left out here because it is about a name that is taken.
  std::filesystem::remove(path);
  read_all("deleted");
  {
    // The block ends the FIFO's life, and its destructor removes the file, so the folder can then
    // be created under the same name.
    fifo_in_place fifo(path);
    read_all("a FIFO");
    restore_refused();
  }
  std::filesystem::create_directory(path);
  read_all("a folder");
  restore_refused();
}

// The import dialog may return a FIFO or a device under a data file's or a
// package's name: it is refused at once, without being read (/dev/zero would
// give bytes up to the file budget), and nothing is stored.
TEST_F(InputIntegrity, AnImportFileThatIsNoRegularFileIsRefusedAndNothingIsStored) {
  namespace fs = std::filesystem;
  std::optional<fifo_in_place> fifo;
  const auto make_fifo = [&](const std::string& path) { fifo.emplace(path); };
  const auto link_to = [](const char* device) {
    // The device name is captured as a pointer, which is fine for the string literals passed here,
    // as they live for the whole program.
    return [device](const std::string& path) { fs::create_symlink(device, path); };
  };
  // The file names cover data files as well as a .zip package. The devices are reached through
  // symbolic links, so a check that looked at the link and not at its target would not see what
  // they are. A folder has its own error text.
  struct row {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* answer;
  } cases[] = {
      {"pipe.csv", make_fifo, "Invalid argument"},
      {"pipe.zip", make_fifo, "Invalid argument"},
      {"zero.jsonl", link_to("/dev/zero"), "Invalid argument"},
      {"null.json", link_to("/dev/null"), "Invalid argument"},
      {"folder.csv", [](const std::string& path) { fs::create_directory(path); }, "Is a directory"},
  };
  // The whole state is compared after each refusal, so a case that stored something would show at
  // that case.
  const json_value before = ok("state", json_value::object());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = home_.tmp.dir() + "/" + c.name;
    c.make(path);
    dialogs_.queue_open(path);
    EXPECT_EQ(outcome(run("import", obj({{"license", "user_owned"}}))), c.answer);
    EXPECT_EQ(ok("state", json_value::object()), before);
    EXPECT_TRUE(fs::is_empty(home_.home() + "/objects"));
    fifo.reset();
  }
}

// An original of exactly the largest size the store takes is read back whole:
// the preflight and the run find it intact, and the export reads and hashes
// it before its own budget refuses the package.
TEST_F(InputIntegrity, AnOriginalOfTheLargestStoredSizeIsReadBackWhole) {
  const std::string record = R"({"kind":"book","venue":"v","market_id":"m","outcome":"YES","unit":"token","ts_ms":1,)"
                             R"("snapshot":true,"bids":[["0.40","10"]],"asks":[["0.42","10"]]})";
  std::string raw = record + "\n";
  // The one record and its newline are padded with spaces up to exactly the limit. The original is
  // as large as it can be while the records stay tiny.
  raw.resize(kMaxOriginalBytes, ' ');
  json_array records;
  records.push_back(J(record));
  // The bytes and the parsed record are handed to the store directly, without a file or an import
  // dialog.
  auto stored = ingest_into_active_project(home_.home(), raw, "large.jsonl", obj({{"license", "user_owned"}}),
                                           std::move(records));
  ASSERT_TRUE(stored) << stored.error();
  const std::string object = (*stored)["object_id"].as_string();

  json_value plan = ok("task_preflight", obj({{"module", "history"},
                                              {"parameters", json_value::object()},
                                              {"input_ids", ids({object})}}));
  EXPECT_EQ(plan["objects"].at(0)["errors"], J("[]"));
  const std::string id = prepare("history", std::vector{object});
  EXPECT_EQ(outcome(run("task_run", obj({{"id", id}}))), "ok");
  dialogs_.queue_save(home_.tmp.dir() + "/large.zip");
  // The refusal names the package budget and not a hash mismatch or a missing file, so the
  // original got through its own checks.
  EXPECT_EQ(outcome(run("export", obj({{"format", "zip"}, {"include_raw", true}}))),
            "package_export_budget_50mb_exceeded");
}

TEST_F(InputIntegrity, AnObjectStaysInItsProjectWhileATaskNamesIt) {
  const std::string object = import_books();
  const std::string id = prepare("history", std::vector{object});
  write_file(original_path(object), "edited after preparation");
  // The task has now failed, and the next call shows that a failed task still holds on to its
  // object.
  EXPECT_EQ(outcome(run("task_run", obj({{"id", id}}))), "original_hash_mismatch");
  EXPECT_EQ(outcome(run("object_remove", obj({{"id", object}}))), "source_referenced_by_frozen_task");
  // Removing the task is what frees the object: the same object_remove that was refused above then
  // succeeds.
  EXPECT_EQ(ok("task_remove", obj({{"id", id}})), obj({{"removed", true}}));
  EXPECT_EQ(ok("object_remove", obj({{"id", object}})), obj({{"removed_from_project", true}}));
}

// The preflight reads stored texts strictly, the run with the ordinary reader.
TEST_F(InputIntegrity, AMetaWithARepeatedKeyFailsThePreflightButNotTheRun) {
  const std::string object = import_books();
  const std::string id = prepare("history", std::vector{object});
  // The substr cuts the closing brace and a second venue is appended, so {"venue":"v"} would
  // become {"venue":"v","venue":"w"}. SQL text is used because it can write a repeated key as it
  // stands.
  sql("UPDATE objects SET meta=substr(meta,1,length(meta)-1)||',\"venue\":\"w\"}' WHERE sha=?", {object});
  auto plan = run("task_preflight", obj({{"module", "history"}, {"parameters", json_value::object()}}));
  ASSERT_FALSE(plan);
  EXPECT_TRUE(plan.error().starts_with("duplicate_json_key")) << plan.error();
  auto result = run("task_run", obj({{"id", id}}));
  ASSERT_TRUE(result) << result.error();
  // The ordinary reader keeps the last of the repeated keys, so the run reports "w".
  EXPECT_EQ((*result)["input_sources"].at(0)["venue"], json_value("w"));
}

}  // namespace
}  // namespace varnoke::testing
