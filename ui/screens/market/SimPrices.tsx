import { useEffect, useState } from "preact/hooks";
import { catalogue, subscribeSimTicks, type SymbolInfo } from "../../bridge/market";

/** The six indices with their simulated prices, ticking once a second. */
export function SimPrices() {
  const [symbols, setSymbols] = useState<SymbolInfo[]>([]);
  const [prices, setPrices] = useState<Record<string, number>>({});

  useEffect(() => {
    let gone = false;
    const stops: (() => void)[] = [];
    catalogue()
      .then(async ({ symbols: list }) => {
        if (gone) return;
        setSymbols(list);
        for (const symbol of list) {
          const stop = await subscribeSimTicks(symbol.code, (tick) =>
            setPrices((old) => ({ ...old, [tick.symbol]: tick.price })),
          );
          if (gone) stop();
          else stops.push(stop);
        }
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      stops.forEach((stop) => stop());
    };
  }, []);

  return (
    <table class="sim-prices" aria-label="Simulated prices">
      <tbody>
        {symbols.map((symbol) => (
          <tr key={symbol.code} data-symbol={symbol.code}>
            <th scope="row">{symbol.label}</th>
            <td class="price">{prices[symbol.code] === undefined ? "—" : prices[symbol.code].toFixed(symbol.avg >= 1000 ? 2 : 3)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
