// The memory functions SQLite uses in this process. Internal to the store.
#pragma once

namespace varnoke {

// Installs them once, before the first connection opens: small blocks come
// from malloc as before; large ones (the record of a row holding a rows text
// of tens of MiB, such a text read back) are mapped on their own and advised
// for huge pages, so that filling them does not fault page by page. Without
// effect when SQLite was already in use.
void install_sqlite_memory();

}  // namespace varnoke
