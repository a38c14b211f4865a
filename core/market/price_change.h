// PriceChange: the Dashboard's favourite market as figures. It resolves the favourite
// code to a catalogue row (Boom 500, unstarred, for a code the catalogue does not
// know), keeps the latest price and the base (the first price after the favourite was
// set) and formats both: the price at 2 decimals for symbols whose `avg` is 1000 or
// more and 3 otherwise, the change as "+0.00 (+0.00%)". A new favourite clears the
// price and the base; setting the same favourite again keeps them. Pure value; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/market/symbol_catalogue.h"

namespace quillon {

class PriceChange {
 public:
  PriceChange();

  /** Sets the favourite code (empty: the default). Answers whether the favourite changed. */
  bool setFavourite(std::string_view code);
  /** A price of the shown symbol; the first one after the favourite was set becomes the base. */
  void price(double value);

  /** The catalogue code whose prices the card shows. */
  std::string_view shownCode() const { return shown_.code; }
  const std::string& favourite() const { return favourite_; }
  std::optional<double> latest() const { return price_; }

  /** {code, label, starred, priceText, changeText, up}; the texts are null until known. */
  nlohmann::json snapshot() const;

  static std::string priceText(const SymbolInfo& symbol, double price);
  /** "+1.25 (+0.40%)": the signed change and signed per cent, each with 2 decimals. */
  static std::string changeText(double price, double base);

 private:
  std::string favourite_;
  SymbolInfo shown_;
  bool starred_ = false;
  std::optional<double> price_;
  std::optional<double> base_;
};

}  // namespace quillon
