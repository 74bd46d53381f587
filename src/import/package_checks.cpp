/*
 * Turns the bytes of an evidence package into a list of items for the caller to store, refusing at
 * the first fault. open_evidence_package goes first: it bounds the archive from its headers,
 * indexes the entries by name and reads the manifest, whose objects list check_package_objects
 * then walks without testing its type again. For each object that walk checks ids and hashes, asks
 * the caller for a stored meta, and reads included originals and records through read_included.
 * The items come back only if every check passes.
 */
#include "import/package_checks.h"

#include <set>

#include "common/sha256.h"
#include "workspace/object_store.h"

namespace varnoke {
namespace {

constexpr std::string_view kManifestEntry = "manifest.json";
constexpr std::string_view kEvidenceSchema = "varnoke-evidence-v1";
constexpr std::uint64_t kMaxManifestReadBytes = 52'428'800;
// One byte past the content budget shows an entry that is too long.
constexpr std::uint64_t kMaxObjectReadBytes = 52'428'801;
constexpr std::size_t kMaxRecordsPerObject = 100'000;

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The strict reader's wording for a document of the wrong type.
std::string sequence_type_error(const json_value& v) {
  std::string_view what;
  switch (v.kind()) {
    case json_kind::null: what = "null"; break;
    case json_kind::boolean: what = v.as_bool() ? "boolean `true`" : "boolean `false`"; break;
    case json_kind::number: what = "number"; break;
    case json_kind::string: what = "string"; break;
    case json_kind::array: what = "sequence"; break;
    case json_kind::object: what = "map"; break;
    case json_kind::written: what = "value"; break;  // the reader never makes one
  }
  return "invalid type: " + std::string(what) + ", expected a sequence";
}

Result<std::string> read_named(const opened_package& package, const std::string& name, std::uint64_t cap) {
  auto it = package.entries.find(name);
  if (it == package.entries.end()) return fail(zip_reader::missing_entry_text());
  return package.archive.read(it->second, cap);
}

// Steps for one included object: its original and its normalized records.
Status read_included(const opened_package& package, const json_value& object, const std::string& id,
                     restore_item& item) {
  auto original = read_named(package, "objects/" + id, kMaxObjectReadBytes);
  if (!original) return fail(original.error());
  const auto sha = object["sha256"].if_string();
  // Size is tested before the digest is computed, so an original one byte over the budget is
  // refused without hashing; it gets the same answer as a wrong hash.
  if (original->size() > kMaxPackageContentBytes || sha == nullptr || *sha != sha256_hex(*original)) {
    return fail("package_hash_mismatch");
  }
  auto normalized = read_named(package, "normalized/" + id + ".json", kMaxObjectReadBytes);
  if (!normalized) return fail(normalized.error());
  const auto normalized_sha = object["normalized_sha256"].if_string();
  if (normalized_sha == nullptr || *normalized_sha != sha256_hex(*normalized)) {
    return fail("normalized_hash_mismatch");
  }
  auto records = parse_strict_json(*normalized);
  if (!records) return fail(records.error());
  // The text can be tens of megabytes and is not needed once parsed. Swapping with an empty string
  // releases its buffer now, where clear may keep the capacity.
  std::string().swap(*normalized);
  if (!records->is_array()) return fail(sequence_type_error(*records));
  for (const auto& record : records->as_array()) {
    if (!record.is_object()) return fail("record_must_be_object");
  }
  if (records->size() > kMaxRecordsPerObject) return fail("row_budget_exceeded");

  // The item is filled only after every check, so a failure leaves it as the caller passed it.
  item.original = std::move(*original);
  item.records = std::move(records->as_array());
  return {};
}

}  // namespace

// Walks the parts left to right with a depth that drops on .. and rises on a real name. For a/../b
// it goes 1, 0, 1 and the name passes; for a/../../b the second .. finds depth 0 and the name is
// refused.
bool is_unsafe_entry_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return true;
  if (!name.empty() && is_separator(name[0])) return true;  // root, UNC or device path
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return true;  // drive
  std::size_t depth = 0;
  std::size_t start = 0;
  // The bound includes the end, so an empty part after a last separator is visited too; it changes
  // no depth, and the next start lies past the end.
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (depth == 0) return true;
      --depth;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return false;
}

Result<opened_package> open_evidence_package(std::string archive_bytes) {
  auto archive = zip_reader::open(std::move(archive_bytes));
  if (!archive) return fail(archive.error());
  opened_package package{std::move(*archive), {}, json_value()};

  const std::uint64_t count = package.archive.entry_count();
  if (count > kMaxPackageEntries) return fail("package_entry_budget_exceeded");
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto header = package.archive.entry(i);
    if (!header) return fail(header.error());
    // The index holds one position per name, so without this refusal a second entry of the same
    // name would be dropped unnoticed.
    if (!package.entries.emplace(header->name, i).second) return fail("duplicate_package_entry");
    // Keeps the sum from wrapping: with total 10 and a declared size of UINT64_MAX - 5 it would
    // come out as 4.
    if (header->declared_size > UINT64_MAX - total) return fail("package_too_large");
    total += header->declared_size;
    if (header->declared_size > kMaxPackageContentBytes || total > kMaxPackageContentBytes) {
      return fail("unsafe_or_large_package");
    }
    if (is_unsafe_entry_name(header->name)) return fail("unsafe_or_large_package");
  }

  auto it = package.entries.find(kManifestEntry);
  if (it == package.entries.end()) return fail("manifest_missing");
  auto text = package.archive.read(it->second, kMaxManifestReadBytes);
  if (!text) return fail(text.error());
  auto manifest = parse_strict_json(*text);
  if (!manifest) return fail(manifest.error());
  if ((*manifest)["schema"] != json_value(kEvidenceSchema)) return fail("unsupported_evidence_schema");
  const json_value& objects = (*manifest)["objects"];
  if (!objects.is_array()) return fail("invalid_manifest");
  if (objects.size() > kMaxManifestObjects) return fail("manifest_object_budget_exceeded");
  package.manifest = std::move(*manifest);
  return package;
}

Result<std::vector<restore_item>> check_package_objects(const opened_package& package,
                                                        const stored_meta_lookup& stored_meta) {
  std::vector<restore_item> items;
  std::set<std::string, std::less<>> seen;
  for (const json_value& object : package.manifest["objects"].as_array()) {
    const json_value& meta = object["meta"];
    if (!meta.is_object()) return fail("invalid_source_metadata");
    const auto sha = object["sha256"].if_string();
    if (sha == nullptr || !is_sha256_hex(*sha)) return fail("invalid_raw_hash");
    const auto id = object["object_id"].if_string();
    if (id == nullptr || !is_sha256_hex(*id)) return fail("invalid_manifest_hash");
    if (!seen.insert(*id).second) return fail("duplicate_manifest_object");

    // An object already stored under this id must be the same original.
    if (std::optional<std::string> stored = stored_meta(*id)) {
      auto parsed = parse_strict_json(*stored);
      if (!parsed) return fail(parsed.error());
      // A stored meta without the hash counts as a conflict, since the two originals cannot then
      // be shown to be the same.
      if (!parsed->contains("raw_sha256") || (*parsed)["raw_sha256"] != object["sha256"]) {
        return fail("existing_object_identity_conflict");
      }
    }
    // The manifest's meta may leave the hash out; only a text that disagrees is refused.
    if (meta["raw_sha256"].is_string() && meta["raw_sha256"] != object["sha256"]) {
      return fail("manifest_metadata_hash_conflict");
    }
    // Objects without their bytes have been checked above but yield no item, so the answer can be
    // shorter than the manifest's list.
    if (!object["raw_included"].is_true()) continue;

    restore_item item;
    if (auto s = read_included(package, object, *id, item); !s) return fail(s.error());
    const auto name = object["name"].if_string();
    item.name = name ? *name : "restored";
    item.meta = meta;
    item.frozen_reference_only = object["frozen_reference_only"].is_true();
    items.push_back(std::move(item));
  }
  // Comes last, so a fault in an object is reported before a task list of more than 10,000.
  const json_value& tasks = package.manifest["tasks"];
  if (tasks.is_array() && tasks.size() > kMaxManifestTasks) return fail("manifest_task_budget_exceeded");
  return items;
}

}  // namespace varnoke
