#include "host/view_settings.h"

namespace quillon {
namespace {

// `--bg` of ui/frame/tokens.css, dark (the default) and light. The page paints the
// same colour over it, so the window never flashes white while the page loads.
constexpr GdkRGBA kDarkBackground{0x0b / 255.0, 0x0e / 255.0, 0x13 / 255.0, 1.0};
constexpr GdkRGBA kLightBackground{0xf4 / 255.0, 0xf6 / 255.0, 0xfa / 255.0, 1.0};

// A level this close to a step counts as that step (WebKit hands back a double).
constexpr double kSameLevel = 1e-3;

}  // namespace

std::optional<ZoomKey> zoomKeyFor(guint keyval, GdkModifierType state) {
  constexpr guint kOtherModifiers = GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK;
  if ((state & GDK_CONTROL_MASK) == 0 || (state & kOtherModifiers) != 0) return std::nullopt;
  switch (keyval) {
    case GDK_KEY_equal:
    case GDK_KEY_plus:
    case GDK_KEY_KP_Add:
      return ZoomKey::kIn;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      return ZoomKey::kOut;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      return ZoomKey::kReset;
    default:
      return std::nullopt;
  }
}

double nextZoomLevel(double current, ZoomKey key) {
  switch (key) {
    case ZoomKey::kIn:
      for (double step : kZoomSteps) {
        if (step > current + kSameLevel) return step;
      }
      return kZoomSteps.back();
    case ZoomKey::kOut:
      for (auto step = kZoomSteps.rbegin(); step != kZoomSteps.rend(); ++step) {
        if (*step < current - kSameLevel) return *step;
      }
      return kZoomSteps.front();
    case ZoomKey::kReset:
      break;
  }
  return 1.0;
}

GdkRGBA pageBackground(const std::optional<std::string>& storedTheme) {
  return storedTheme == "light" ? kLightBackground : kDarkBackground;
}

}  // namespace quillon
