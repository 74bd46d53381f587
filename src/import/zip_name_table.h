// What libzip (1.7) does with the entry names when it opens an archive, for
// the ZIP reader's bound on that work: it adds every name of the central
// directory it keeps to a chained hash table sized for the entry count, walks
// the chain of the name's bucket and compares each name of equal hash there.
// Names chosen to share a bucket make that quadratic. Internal to the import
// library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnoke::zip_names {

// A central directory entry, as far as its name goes.
struct central_name {
  std::string_view raw;                                         // the name field
  std::optional<std::string_view> unicode_path = std::nullopt;  // data of its first Info-ZIP Unicode Path field
  bool utf8 = false;                                            // general-purpose bit 11: marked UTF-8
};

// The text libzip hashes and compares for this entry: the raw name with every
// NUL made a blank; or the name of a Unicode Path field (version 1) whose
// CRC-32 matches that text and that reads as UTF-8; or, when the name is not
// marked UTF-8 and does not read as UTF-8, its bytes taken as CP437, in UTF-8.
std::string table_name(const central_name& entry);

// libzip's work to add these names, in order, to its table, in chain visits:
// every entry of a bucket's chain passed is one, and a comparison of two
// names of equal hash three more, and one more per 64 bytes it may compare.
// What a name costs when it meets only itself (the directory parse already
// covers that) is not counted, so ordinary names cost nothing. The count
// stops as soon as it passes `cap`.
std::uint64_t name_table_visits(const std::vector<central_name>& names, std::uint64_t cap);

}  // namespace varnoke::zip_names
