// The asset table: every file the page needs, compiled into the executable
// Brotli-compressed and decompressed when served, each answer with the page's
// content policy. The table is generated at build time from the page build and the
// assets folder; it is read-only and safe to use from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon {

/**
 * The page's Content-Security-Policy: its own files only, no inline script or style,
 * no other origin; images may also be data: and blob: (outside images reach the page
 * through the core). Sent with every answer from the table.
 */
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self' data: blob:; "
    "media-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; object-src 'none'";

struct PackedAsset {
  const char* path;  // "/index.html", "/assets/index-abc123.js", "/sounds/send.wav"
  const unsigned char* data;
  size_t size;
  size_t rawSize;
};

/** The generated table (asset_data.cpp). */
std::span<const PackedAsset> packedAssets();

/**
 * Resolves a request path to a table path: drop one trailing "/", percent-decode,
 * an empty path means "index.html", otherwise drop the leading "/"; then try the
 * path, path + ".html", path + "/index.html" and finally "index.html". `has` is asked
 * with table-relative names (no leading "/"). Answers nothing only when even
 * "index.html" is missing.
 */
std::optional<std::string> resolveAssetPath(std::string_view requestPath,
                                            const std::function<bool(const std::string&)>& has);

/** The MIME type implied by a path's extension; "application/octet-stream" when unknown. */
std::string mimeTypeFor(std::string_view path);

struct ServedAsset {
  std::string path;
  std::string mimeType;
  std::string bytes;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
};

/** Looks a request path up in the generated table and decompresses the hit; the answer carries the policy. */
std::optional<ServedAsset> serveAsset(std::string_view requestPath);

}  // namespace quillon
