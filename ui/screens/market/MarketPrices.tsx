import { useEffect, useState } from "preact/hooks";
import { catalogue, subscribeTicks, type PriceSource, type SymbolInfo } from "../../bridge/market";

type Prices = Record<PriceSource, Record<string, number>>;

/** The six indices with their live prices (broker feed) and simulated prices, ticking once a second. */
export function MarketPrices() {
  const [symbols, setSymbols] = useState<SymbolInfo[]>([]);
  const [prices, setPrices] = useState<Prices>({ broker: {}, sim: {} });

  useEffect(() => {
    let gone = false;
    const stops: (() => void)[] = [];
    catalogue()
      .then(async ({ symbols: list }) => {
        if (gone) return;
        setSymbols(list);
        for (const symbol of list) {
          for (const source of ["broker", "sim"] as const) {
            const stop = await subscribeTicks(symbol.code, source, (tick) =>
              setPrices((old) => ({ ...old, [source]: { ...old[source], [tick.symbol]: tick.price } })),
            );
            if (gone) stop();
            else stops.push(stop);
          }
        }
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      stops.forEach((stop) => stop());
    };
  }, []);

  const show = (symbol: SymbolInfo, price: number | undefined) =>
    price === undefined ? "—" : price.toFixed(symbol.avg >= 1000 ? 2 : 3);

  return (
    <table class="market-prices" aria-label="Prices">
      <thead>
        <tr>
          <th scope="col">Index</th>
          <th scope="col">Live</th>
          <th scope="col">Simulated</th>
        </tr>
      </thead>
      <tbody>
        {symbols.map((symbol) => (
          <tr key={symbol.code} data-symbol={symbol.code}>
            <th scope="row">{symbol.label}</th>
            <td class="live">{show(symbol, prices.broker[symbol.code])}</td>
            <td class="sim">{show(symbol, prices.sim[symbol.code])}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
