/*
 * Decides whether the web view composites with GL, from the LIBGL_ALWAYS_SOFTWARE variable and
 * from the presence of a DRM render node.
 */
#include "host/render_policy.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace quillon {

Compositing compositingFor(const GraphicsFacts& facts) {
  // Either fact alone turns compositing off; only a render node together with no software request
  // keeps WebKit's own choice.
  if (facts.softwareGlRequested || !facts.gpuRenderNode) return Compositing::kOff;
  return Compositing::kWebKitDefault;
}

bool softwareGlRequested(const std::optional<std::string>& value) {
  // Only an unset variable, an empty string, "0" or "false" count as off, so "FALSE" or "no" still
  // request software GL.
  return value.has_value() && !value->empty() && *value != "0" && *value != "false";
}

GraphicsFacts readGraphicsFacts(const std::string& driFolder) {
  GraphicsFacts facts;
  const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  facts.softwareGlRequested = softwareGlRequested(software ? std::optional<std::string>(software) : std::nullopt);
  std::error_code error;
  // The error_code form never throws: a folder that is missing or unreadable sets the error, the
  // loop ends, and gpuRenderNode stays false.
  for (std::filesystem::directory_iterator it(driFolder, error), end; !error && it != end; it.increment(error)) {
    // rfind from position 0 is a prefix test, so "renderD128" matches and "card0" does not.
    if (it->path().filename().string().rfind("renderD", 0) == 0) {
      facts.gpuRenderNode = true;
      break;
    }
  }
  return facts;
}

}  // namespace quillon
