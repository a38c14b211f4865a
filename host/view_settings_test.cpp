/*
 * Checks which key presses count as zoom keys under each modifier mask, then walks the zoom level
 * through its steps in both directions, including levels that lie between or beyond the steps.
 */
#include "host/view_settings.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(ZoomKeys, ControlWithThePlusMinusAndZeroKeysOnly) {
  const auto ctrl = GDK_CONTROL_MASK;
  struct Case {
    guint keyval;
    guint state;
    std::optional<ZoomKey> key;
  };
  // Shift and Num Lock (GDK_MOD2_MASK) do not block a zoom key; a missing Ctrl, or Alt
  // (GDK_MOD1_MASK) or Super, does.
  const Case cases[] = {
      {GDK_KEY_equal, ctrl, ZoomKey::kIn},
      {GDK_KEY_plus, ctrl | GDK_SHIFT_MASK, ZoomKey::kIn},
      {GDK_KEY_KP_Add, ctrl | GDK_MOD2_MASK, ZoomKey::kIn},  // Num Lock on
      {GDK_KEY_minus, ctrl, ZoomKey::kOut},
      {GDK_KEY_KP_Subtract, ctrl, ZoomKey::kOut},
      {GDK_KEY_0, ctrl, ZoomKey::kReset},
      {GDK_KEY_KP_0, ctrl, ZoomKey::kReset},
      {GDK_KEY_equal, 0, std::nullopt},
      {GDK_KEY_plus, GDK_SHIFT_MASK, std::nullopt},
      {GDK_KEY_minus, ctrl | GDK_MOD1_MASK, std::nullopt},
      {GDK_KEY_0, ctrl | GDK_SUPER_MASK, std::nullopt},
      {GDK_KEY_1, ctrl, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zoomKeyFor(c.keyval, static_cast<GdkModifierType>(c.state)), c.key)
        << gdk_keyval_name(c.keyval) << " state " << c.state;
  }
}

TEST(ZoomKeys, StepThroughTheLevelsAndStopAtTheEnds) {
  std::vector<double> up{1.0};
  // Starting at 1.0, five presses reach 2.0 and the sixth stays at 2.0, the last step.
  for (int i = 0; i < 6; ++i) up.push_back(nextZoomLevel(up.back(), ZoomKey::kIn));
  EXPECT_EQ(up, (std::vector<double>{1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.0}));
  std::vector<double> down{1.0};
  for (int i = 0; i < 3; ++i) down.push_back(nextZoomLevel(down.back(), ZoomKey::kOut));
  EXPECT_EQ(down, (std::vector<double>{1.0, 0.9, 0.8, 0.8}));
  // A level between or beyond the steps (set elsewhere, or rounded) joins them.
  EXPECT_EQ(nextZoomLevel(1.3, ZoomKey::kIn), 1.5);
  EXPECT_EQ(nextZoomLevel(1.3, ZoomKey::kOut), 1.25);
  // 1.2500001 is within 1e-3 of 1.25, so it counts as 1.25 and the next step up is 1.5.
  EXPECT_EQ(nextZoomLevel(1.2500001, ZoomKey::kIn), 1.5);
  // Scanning down from the largest step, 2.0 is the first one below 3.0 - 0.001.
  EXPECT_EQ(nextZoomLevel(3.0, ZoomKey::kOut), 2.0);
  // 0.8, the smallest step, is the first step above 0.5 + 0.001.
  EXPECT_EQ(nextZoomLevel(0.5, ZoomKey::kIn), 0.8);
  EXPECT_EQ(nextZoomLevel(1.75, ZoomKey::kReset), 1.0);
}

}  // namespace
}  // namespace quillon
