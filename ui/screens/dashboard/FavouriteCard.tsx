// The favourite market card: a star per catalogue symbol, the favourite's price and
// change as the core formats them, its compact chart, and "Trade this market".

import { useEffect, useState } from "preact/hooks";
import { setNav, setPendingSymbol } from "../../bridge/brokerSession";
import type { FavouriteView } from "../../bridge/dashboard";
import { catalogue, type SymbolInfo } from "../../bridge/market";
import { setFavoriteSymbol } from "../../bridge/serviceSession";
import { Icon } from "../../frame/Icon";
import { logPageError } from "../../frame/pageErrors";
import { CompactChart } from "../charts/CompactChart";

function useCatalogue(): SymbolInfo[] {
  const [symbols, setSymbols] = useState<SymbolInfo[]>([]);
  useEffect(() => {
    catalogue()
      .then((found) => setSymbols(found.symbols))
      .catch((error: unknown) => logPageError("catalogue failed", error));
  }, []);
  return symbols;
}

export function FavouriteCard({ favourite, simulated }: { favourite: FavouriteView; simulated: boolean }) {
  const symbols = useCatalogue();
  const trade = () => {
    setPendingSymbol(favourite.code)
      .then(() => setNav("trade"))
      .catch((error: unknown) => logPageError("trade this market failed", error));
  };
  return (
    <section class="card dashboard__card fav" aria-labelledby="fav-title">
      <div class="fav__stars" role="group" aria-label="Favourite market">
        {symbols.map((symbol) => {
          const on = favourite.starred && symbol.code === favourite.code;
          return (
            <button
              key={symbol.code}
              type="button"
              class={`fav__star${on ? " on" : ""}`}
              title={symbol.label}
              aria-label={symbol.label}
              aria-pressed={on ? "true" : "false"}
              onClick={() => setFavoriteSymbol(symbol.code).catch((error: unknown) => logPageError("favourite failed", error))}
            >
              <Icon name="star" />
              <span class="fav__star-label">{symbol.label}</span>
            </button>
          );
        })}
      </div>
      <div class="fav__head">
        <h2 id="fav-title" class="screen-title fav__label">
          {favourite.label}
        </h2>
        <div class="fav__figures">
          <span class="num fav__price" aria-label="Price">
            {favourite.priceText ?? "…"}
          </span>
          {favourite.changeText !== null && (
            <span class={`num fav__change ${favourite.up ? "up" : "down"}`} aria-label="Change">
              {favourite.changeText}
            </span>
          )}
        </div>
      </div>
      <CompactChart symbol={favourite.code} height="220px" synthetic={simulated} />
      <button type="button" class="btn accent fav__trade" onClick={trade}>
        <Icon name="arrows-exchange" />
        Trade this market
      </button>
    </section>
  );
}
