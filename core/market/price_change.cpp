/*
 * Resolves the favourite code to a catalogue row and tracks the latest price and the base price
 * for it. setFavourite() clears both whenever the favourite changes. price() stores each finite
 * value and keeps the first as the base. snapshot() formats whatever is known and leaves a text
 * null until a price exists.
 */
#include "core/market/price_change.h"

#include <cmath>

#include "core/util/numbers.h"

namespace quillon {
namespace {

// The sign comes from the value and the digits from its magnitude: -0.001 gives "-0.00", while
// -0.0 gives "+0.00" because -0.0 < 0 is false.
std::string signed2(double value) { return (value < 0 ? "-" : "+") + toFixed(std::fabs(value), 2); }

}  // namespace

// favourite_ starts empty, so setting the default counts as a change and the default row is
// starred.
PriceChange::PriceChange() : shown_(*findSymbol(defaultSymbol())) { setFavourite(defaultSymbol()); }

bool PriceChange::setFavourite(std::string_view code) {
  // An empty code and the default code are the same favourite.
  std::string wanted(code.empty() ? defaultSymbol() : code);
  // Setting the same favourite again returns false and keeps the price and the base.
  if (wanted == favourite_) return false;
  favourite_ = std::move(wanted);
  std::optional<SymbolInfo> known = findSymbol(favourite_);
  // The catalogue's second row stands in for a code it does not know.
  shown_ = known ? *known : symbolCatalogue()[1];
  starred_ = known.has_value();
  price_.reset();
  base_.reset();
  return true;
}

void PriceChange::price(double value) {
  // NaN and infinities are ignored, so they never become the price or the base.
  if (!std::isfinite(value)) return;
  price_ = value;
  if (!base_) base_ = value;
}

std::string PriceChange::priceText(const SymbolInfo& symbol, double price) {
  // For example, a Boom 1000 price of 10234.5 gives "10234.50".
  return toFixed(price, symbol.avg >= 1000 ? 2 : 3);
}

std::string PriceChange::changeText(double price, double base) {
  const double change = price - base;
  // From 200 to 198: the change is -2 and the per cent is -1, giving "-2.00 (-1.00%)". A base of 0
  // makes percent non-finite, so it shows as 0.
  const double percent = change / base * 100;
  return signed2(change) + " (" + signed2(std::isfinite(percent) ? percent : 0) + "%)";
}

nlohmann::json PriceChange::snapshot() const {
  nlohmann::json out = {{"code", std::string(shown_.code)},
                        {"label", std::string(shown_.label)},
                        {"starred", starred_},
                        {"priceText", nullptr},
                        {"changeText", nullptr},
                        {"up", true}};
  if (price_) out["priceText"] = priceText(shown_, *price_);
  if (price_ && base_) {
    out["changeText"] = changeText(*price_, *base_);
    // No change counts as up.
    out["up"] = *price_ - *base_ >= 0;
  }
  return out;
}

}  // namespace quillon
