// Fixed-width values as the Parquet and Arrow formats store them.
#pragma once

#include <cstring>

namespace varnoke::parquet {

// The value of type T stored little-endian at p; the caller checks the bounds.
template <class T>
T load_le(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);  // little-endian hosts only
  return v;
}

}  // namespace varnoke::parquet
