/*
 * Checks the compositing choice across all four combinations of the two facts, the environment
 * values that count as off, and render-node detection against a temporary folder.
 */
#include "host/render_policy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quillon {
namespace {

TEST(RenderPolicy, CompositingIsOffWheneverGlRunsInSoftware) {
  struct Case {
    bool software;
    bool renderNode;
    Compositing expected;
  };
  // The complete truth table: only the case with no software request and a render node keeps
  // WebKit's default.
  for (const Case& c : {Case{false, true, Compositing::kWebKitDefault}, Case{false, false, Compositing::kOff},
                        Case{true, true, Compositing::kOff}, Case{true, false, Compositing::kOff}}) {
    EXPECT_EQ(compositingFor({c.software, c.renderNode}), c.expected) << c.software << " " << c.renderNode;
  }
}

TEST(RenderPolicy, SoftwareGlIsRequestedByAnyValueButOffOnes) {
  EXPECT_FALSE(softwareGlRequested(std::nullopt));
  // Each value is printed on failure so that the case that broke is named in the output.
  for (const char* off : {"", "0", "false"}) EXPECT_FALSE(softwareGlRequested(std::string(off))) << off;
  for (const char* on : {"1", "true", "yes"}) EXPECT_TRUE(softwareGlRequested(std::string(on))) << on;
}

TEST(RenderPolicy, OnlyARenderNodeCountsAsAGpu) {
  const auto folder = std::filesystem::path(::testing::TempDir()) / "quillon-dri-test";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // A folder that does not exist must read as no GPU rather than throw.
  EXPECT_FALSE(readGraphicsFacts((folder / "missing").string()).gpuRenderNode);
  // A card node alone is not a render node, so it must not count as a GPU.
  std::ofstream(folder / "card0").put('\n');
  EXPECT_FALSE(readGraphicsFacts(folder.string()).gpuRenderNode);
  // Adding "renderD128" next to card0 is what flips the result to true.
  std::ofstream(folder / "renderD128").put('\n');
  EXPECT_TRUE(readGraphicsFacts(folder.string()).gpuRenderNode);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quillon
