/*
 * Serves files from the generated, Brotli-compressed asset table. serveAsset resolves the request
 * with resolveAssetPath, using a linear scan of the table as the lookup. It then finds the entry
 * again and decompresses it into a buffer of the entry's recorded raw size. The answer is tagged
 * with the type from mimeTypeFor and the content policy header.
 */
#include "host/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

namespace quillon {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; a "%" not followed by two hex digits is kept as it is.
std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The check i + 2 < size ensures both digits exist; for "%20" alone, i=0 and 2 < 3 passes. A
    // bad escape such as "%zz" falls through and is copied as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hexValue(text[i + 1]);
      int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // For example, "%2F" gives 2*16+15 = 47, the "/" byte.
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

const PackedAsset* findPacked(const std::string& relative) {
  // Table paths begin with "/" while resolved names are relative, so the slash is put back before
  // comparing.
  const std::string wanted = "/" + relative;
  for (const PackedAsset& asset : packedAssets()) {
    if (wanted == asset.path) return &asset;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> resolveAssetPath(std::string_view requestPath,
                                            const std::function<bool(const std::string&)>& has) {
  std::string_view trimmed = requestPath;
  // Only one trailing slash is removed, so "/help/" resolves like "/help". A bare "/" becomes
  // empty and so leads to the page.
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string path = percentDecode(trimmed);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // Order matters: an exact file beats "x.html", which beats "x/index.html". Unknown routes such
  // as "/trade" fall back to the page itself.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    if (has(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string mimeTypeFor(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},
      {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
      {".webp", "image/webp"},       {".ico", "image/x-icon"},
      {".wav", "audio/wav"},         {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},         {".woff", "font/woff"},
      {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
      {".otf", "font/otf"},          {".eot", "application/vnd.ms-fontobject"},
      {".txt", "text/plain"},        {".map", "application/json"},
      {".wasm", "application/wasm"},
  };
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory; in "dir.d/noextension" the dot is at 3 and
  // the slash at 5, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // The extension keeps its dot and is lowercased, so ".CSS" matches ".css".
  std::string extension(path.substr(dot));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [suffix, type] : kTypes) {
    if (extension == suffix) return std::string(type);
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serveAsset(std::string_view requestPath) {
  auto resolved = resolveAssetPath(requestPath, [](const std::string& name) { return findPacked(name) != nullptr; });
  if (!resolved) return std::nullopt;
  // This cannot be null, because resolveAssetPath only answers names the lambda found in the
  // table.
  const PackedAsset* asset = findPacked(*resolved);
  std::string bytes(asset->rawSize, '\0');
  size_t decodedSize = asset->rawSize;
  // A failed decode, or one whose length differs from the recorded raw size, gives no answer
  // instead of partial bytes.
  if (BrotliDecoderDecompress(asset->size, asset->data, &decodedSize, reinterpret_cast<uint8_t*>(bytes.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decodedSize != asset->rawSize) {
    return std::nullopt;
  }
  return ServedAsset{*resolved,
                     mimeTypeFor(*resolved),
                     std::move(bytes),
                     {{"Content-Security-Policy", std::string(kContentSecurityPolicy)}}};
}

}  // namespace quillon
