// A real workspace in a temporary home for the benchmarks, signed in to a
// session gate that accepts its token without asking a service, with a
// helper that stores generated records as one object.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/session_gate.h"
#include "common/json_value.h"
#include "workspace/object_store.h"
#include "workspace/workspace.h"

namespace varnoke::bench {

struct bench_workspace {
  std::string dir, home;
  std::shared_ptr<workspace_handle> ws;
  session_gate gate{[](const std::string&, const std::string&) -> Result<json_value> {
    json_value user = json_value::object();
    user.set("id", "bench");
    return user;
  }};
  std::uint64_t generation = 0;

  bench_workspace() {
    dir = (std::filesystem::temp_directory_path() / "varnoke-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    home = dir + "/home";
    ws = *open_workspace(home);
    (void)gate.activate_session("https://id-a.varnoke.test", "bench-token-of-twenty-bytes");
    generation = *gate.verify_session();
  }
  ~bench_workspace() {
    ws.reset();
    std::filesystem::remove_all(dir);
  }
  bench_workspace(const bench_workspace&) = delete;
  bench_workspace& operator=(const bench_workspace&) = delete;

  // Stores `records` records, line(i) the compact JSON of the i-th, as the
  // object "<name>.jsonl" of the active project; answers its id.
  std::string ingest(const std::string& name, int records, const std::function<std::string(int)>& line) {
    std::string raw;
    json_array rows;
    for (int i = 0; i < records; ++i) {
      std::string text = line(i);
      raw += text + "\n";
      rows.push_back(*parse_json(text));
    }
    json_value meta = json_value::object();
    meta.set("provider", "bench");
    auto answer = ingest_into_active_project(home, raw, name + ".jsonl", meta, std::move(rows));
    if (!answer) std::abort();
    return (*answer)["object_id"].as_string();
  }
  json_value id_list(const std::vector<std::string>& ids) const {
    json_value list = json_value::array();
    for (const auto& id : ids) list.push_back(id);
    return list;
  }
  void exec(const std::string& sql) { (void)open_connection(home)->exec(sql); }
};

}  // namespace varnoke::bench
