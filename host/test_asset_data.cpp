// A small asset table for the host's tests, compressed the same way the packer does.
#include <brotli/encode.h>

#include <string>
#include <vector>

#include "host/asset_table.h"

namespace quillon {
namespace {

// Owns the path, the compressed bytes and the uncompressed length of one asset.
struct Stored {
  std::string path;
  std::string packed;
  size_t rawSize;
};

std::vector<Stored> makeStored() {
  // The WAV header is built with an explicit length of 12 so its zero bytes are kept.
  const std::pair<const char*, std::string> files[] = {
      {"/index.html", "<!doctype html><title>Quillon</title><div id=\"root\"></div>"},
      {"/assets/index-abc.js", "console.log('page');"},
      {"/sounds/send.wav", std::string("RIFF\0\0\0\0WAVE", 12)},
      {"/docs.html", "<p>docs</p>"},
      {"/help/index.html", "<p>help</p>"},
      {"/my file.txt", "spaced"},
  };
  std::vector<Stored> out;
  for (const auto& [path, raw] : files) {
    // Starts from the encoder's worst-case size plus slack; BrotliEncoderCompress sets size to the
    // bytes actually written, and the string is cut to that.
    size_t size = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
    std::string packed(size, '\0');
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                          reinterpret_cast<const uint8_t*>(raw.data()), &size,
                          reinterpret_cast<uint8_t*>(packed.data()));
    packed.resize(size);
    out.push_back({path, packed, raw.size()});
  }
  return out;
}

const std::vector<PackedAsset>& table() {
  // Both vectors are built once, on the first call. Each PackedAsset points into a Stored string,
  // so those strings must live unmoved for the whole run.
  static const std::vector<Stored> stored = makeStored();
  static const std::vector<PackedAsset> entries = [] {
    std::vector<PackedAsset> list;
    for (const Stored& s : stored) {
      list.push_back(
          {s.path.c_str(), reinterpret_cast<const unsigned char*>(s.packed.data()), s.packed.size(), s.rawSize});
    }
    return list;
  }();
  return entries;
}

}  // namespace

// The span views the static table and stays valid for the whole run.
std::span<const PackedAsset> packedAssets() { return table(); }

}  // namespace quillon
