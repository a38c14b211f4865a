// The symbol catalogue: the six Deriv indices the product trades, in the fixed
// order of every tab, selector and favourite row. Immutable; usable anywhere.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillon {

struct SymbolInfo {
  std::string_view code;    // Deriv symbol code, "BOOM500"
  std::string_view label;   // "Boom 500"
  std::string_view spikes;  // "up" or "down"
  int avg;                  // mean ticks between two spikes
};

std::span<const SymbolInfo> symbolCatalogue();
/** "BOOM500": where a screen starts without a choice, and the default favourite. */
std::string_view defaultSymbol();
/** The symbols the Trade screen presumes not tradable at start: BOOM300N and CRASH300N. */
std::span<const std::string_view> untradableByDefault();
std::optional<SymbolInfo> findSymbol(std::string_view code);

}  // namespace quillon
