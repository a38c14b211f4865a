// How the web view draws its layers, chosen from the graphics the machine offers.
//
// WebKit composites the page's layers with GL. Without a GPU (no DRM render node, as in
// virtual machines, remote sessions and Xvfb) or with Mesa told to draw in software,
// that GL is llvmpipe on the CPU: measured on such a machine with twelve prices ticking
// once a second, the web process used ≈ 24 % of a core with accelerated compositing and
// ≈ 1.7 % without it, and the tree's PSS fell from ≈ 287 MiB to ≈ 193 MiB (bench/run
// resources). So there compositing is off; with a GPU WebKit's own choice stands, which
// keeps CSS animations on the GPU. WebKit's WEBKIT_DISABLE_COMPOSITING_MODE still wins.
//
// Pure choice plus a reader of the facts; the main window applies it on the main thread
// before the page loads.
#pragma once

#include <optional>
#include <string>

namespace quillon {

struct GraphicsFacts {
  /** LIBGL_ALWAYS_SOFTWARE is set to something other than "0" or "false". */
  bool softwareGlRequested = false;
  /** A DRM render node (/dev/dri/renderD*) is there for GL to run on. */
  bool gpuRenderNode = false;
};

enum class Compositing { kWebKitDefault, kOff };

/** Compositing for these facts: off on software GL, WebKit's default with a GPU. */
Compositing compositingFor(const GraphicsFacts& facts);

/** Whether an environment value asks for software GL (set, not empty, not "0"/"false"). */
bool softwareGlRequested(const std::optional<std::string>& libglAlwaysSoftware);

/** The facts of this machine: the environment and the render nodes under `driFolder`. */
GraphicsFacts readGraphicsFacts(const std::string& driFolder = "/dev/dri");

}  // namespace quillon
