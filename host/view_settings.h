// How the web view looks and scales before and beside the page: its own background,
// painted before the page's first frame, and the page zoom of the keyboard.
//
// Zoom keys: Ctrl+= or Ctrl++ (the keypad's + too) zooms in, Ctrl+- (the keypad's -
// too) zooms out, Ctrl+0 goes back to 100 %. Shift may be held (Ctrl++ is Ctrl+Shift+=
// on many layouts); Alt, Super, Hyper or Meta make it another key. The level moves
// through fixed steps from 80 % to 200 % and is not kept between runs.
//
// Pure functions; the main window calls them on the main thread.
#pragma once

#include <gdk/gdk.h>

#include <array>
#include <optional>
#include <string>

namespace quillon {

enum class ZoomKey { kIn, kOut, kReset };

/** The zoom levels the keys step through, smallest first; 1.0 is 100 %. */
inline constexpr std::array<double, 8> kZoomSteps = {0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0};

/** The zoom key a key press is, if any. */
std::optional<ZoomKey> zoomKeyFor(guint keyval, GdkModifierType state);

/** The level after `key` from `current`: the next step up or down (clamped to the steps), or 1.0. */
double nextZoomLevel(double current, ZoomKey key);

/** The web view's own background: the page's `--bg` in the stored theme ("light", else dark). */
GdkRGBA pageBackground(const std::optional<std::string>& storedTheme);

}  // namespace quillon
