// Prints the public API hosts of the data sources, one a line, for the
// namespace runner's hosts file (tests/support/netns/run --hosts-file-at).
#include <cstdio>

#include "sources/source_catalog.h"

int main() {
  for (std::string_view host : varnoke::source_api_hosts()) std::printf("%.*s\n", static_cast<int>(host.size()), host.data());
  return 0;
}
