// The generated table of compressed page files (written by embed_assets).
#pragma once

#include <cstddef>

namespace varnoke {

struct embedded_asset {
  const char* path;
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t original_size;
};

extern const embedded_asset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;

}  // namespace varnoke
