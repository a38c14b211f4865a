/*
 * Keeps the six indices in one fixed table and the two codes presumed untradable, and answers each
 * lookup by a linear scan of that table.
 */
#include "core/market/symbol_catalogue.h"

namespace quillon {
namespace {

constexpr SymbolInfo kSymbols[] = {
    {"BOOM300N", "Boom 300", "up", 300},    {"BOOM500", "Boom 500", "up", 500},
    {"BOOM1000", "Boom 1000", "up", 1000},  {"CRASH300N", "Crash 300", "down", 300},
    {"CRASH500", "Crash 500", "down", 500}, {"CRASH1000", "Crash 1000", "down", 1000},
};

constexpr std::string_view kUntradable[] = {"BOOM300N", "CRASH300N"};

}  // namespace

std::span<const SymbolInfo> symbolCatalogue() { return kSymbols; }
// Index 1 is BOOM500, so reordering kSymbols changes the default.
std::string_view defaultSymbol() { return kSymbols[1].code; }
std::span<const std::string_view> untradableByDefault() { return kUntradable; }

std::optional<SymbolInfo> findSymbol(std::string_view code) {
  for (const SymbolInfo& symbol : kSymbols) {
    // Exact, case-sensitive match; any other code gives nullopt.
    if (symbol.code == code) return symbol;
  }
  return std::nullopt;
}

}  // namespace quillon
