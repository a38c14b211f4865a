import { describe, expect, test } from "vitest";
import { autoLevels, clusterLevels, fibSpan, findPivots, type LevelCandle, type PricePoint } from "./autoLevels";

/** Candles from [high, low] pairs, one minute apart. */
const candles = (pairs: Array<[number, number]>): LevelCandle[] =>
  pairs.map(([high, low], i) => ({ timestamp: (i + 1) * 60_000, high, low }));
const point = (price: number, index: number): PricePoint => ({ price, index, timestamp: (index + 1) * 60_000 });

describe("findPivots", () => {
  test.each([
    ["a peak and a trough with three on each side", [[1, 0.5], [2, 1.5], [3, 2.5], [9, 1], [3, 2.5], [2, 1.5], [1, 0.5]], [3], []],
    ["fewer than 7 candles have no pivots", [[1, 1], [2, 1], [9, 0], [2, 1], [1, 1], [1, 1]], [], []],
    [
      "tying highs are not pivots, neither of them",
      [[1, 5], [2, 5], [3, 5], [9, 5], [9, 5], [3, 5], [2, 5], [1, 5]],
      [],
      [],
    ],
    ["a trough", [[5, 4], [5, 3], [5, 2], [5, 1], [5, 2], [5, 3], [5, 4]], [], [3]],
  ])("%s", (_name, pairs, highs, lows) => {
    const found = findPivots(candles(pairs as Array<[number, number]>));
    expect(found.highs.map((p) => p.index)).toEqual(highs);
    expect(found.lows.map((p) => p.index)).toEqual(lows);
  });

  test("a pivot carries its price, index and time", () => {
    const found = findPivots(candles([[1, 0.5], [2, 1.5], [3, 2.5], [9, 1], [3, 2.5], [2, 1.5], [1, 0.5]]));
    expect(found.highs).toEqual([{ price: 9, index: 3, timestamp: 240_000 }]);
  });
});

describe("clusterLevels", () => {
  test.each([
    // 1000 and 1001 are 0.1 % apart: they merge at their mean.
    ["a merge within 0.15 % lands at the mean", [point(1001, 9), point(1000, 3)], [[1000.5, 2]]],
    ["0.2 % apart stays apart", [point(1000, 3), point(1002, 9)], [[1000, 1], [1002, 1]]],
    // Exactly 0.15 % of the mean joins (|1001.5 − 1000| ÷ 1000 = 0.0015).
    ["the tolerance bound is inclusive", [point(1000, 1), point(1001.5, 2)], [[1000.75, 2]]],
    [
      "ordered by touches, most first",
      [point(900, 1), point(1000, 2), point(1000.5, 3), point(1000.2, 4)],
      [[(1000 + 1000.2 + 1000.5) / 3, 3], [900, 1]],
    ],
    ["ties keep their order of creation (ascending price)", [point(1100, 1), point(900, 2), point(1000, 3)], [[900, 1], [1000, 1], [1100, 1]]],
  ])("%s", (_name, points, expected) => {
    const clusters = clusterLevels(points);
    expect(clusters.map((c) => [c.avgPrice, c.touches.length])).toEqual(expected);
  });

  test("a point joins the first cluster by creation whose mean is near, after the mean has moved", () => {
    // 1000 starts a cluster; 1001.4 joins (mean 1000.7); 1002.1 is 0.21 % from 1000 but within 0.15 % of 1000.7.
    const clusters = clusterLevels([point(1000, 1), point(1001.4, 2), point(1002.1, 3)]);
    expect(clusters).toHaveLength(1);
    expect(clusters[0].avgPrice).toBeCloseTo(1001.1666666, 6);
  });
});

describe("fibSpan", () => {
  test.each([
    ["high first runs from the high to the low", [[5, 4], [9, 6], [6, 2], [5, 4]], [9, 1], [2, 2]],
    ["low first runs from the low to the high", [[5, 4], [6, 1], [10, 6], [5, 4]], [1, 1], [10, 2]],
    ["repeated extremes take the earliest", [[9, 3], [9, 3], [5, 4]], [9, 0], [3, 0]],
  ])("%s", (_name, pairs, [fromPrice, fromIndex], [toPrice, toIndex]) => {
    const span = fibSpan(candles(pairs as Array<[number, number]>));
    expect(span).not.toBeNull();
    expect([span!.from.price, span!.from.index]).toEqual([fromPrice, fromIndex]);
    expect([span!.to.price, span!.to.index]).toEqual([toPrice, toIndex]);
  });

  test("none when flat, and only the last 80 candles count", () => {
    expect(fibSpan(candles([[5, 5], [5, 5], [5, 5]]))).toBeNull();
    const many = candles([[100, 0], ...Array.from({ length: 80 }, (_, i) => [10 + (i === 40 ? 5 : 0), 9] as [number, number])]);
    const span = fibSpan(many)!;
    expect(span.from).toEqual({ price: 9, index: 1, timestamp: 120_000 });
    expect(span.to.price).toBe(15);
  });
});

describe("autoLevels", () => {
  test("fewer than 7 candles give no levels and no span", () => {
    expect(autoLevels(candles([[1, 0], [2, 1], [9, 0], [2, 1], [1, 0], [5, 1]]))).toEqual({
      resistance: [],
      support: [],
      fib: null,
    });
  });

  test("the two strongest levels of each side", () => {
    // Three separate peaks near 1000 and one at 1100.
    const zigzag: Array<[number, number]> = [];
    const peaks = [1000, 1100, 1001, 1000.5];
    const troughs = [900, 800, 900.5, 950];
    for (let k = 0; k < 4; k++) {
      zigzag.push([950, 940], [960, 930], [970, 920], [peaks[k], 910], [970, 920], [960, 930], [950, troughs[k]]);
      zigzag.push([955, 935], [965, 940]);
    }
    const found = autoLevels(candles(zigzag));
    expect(found.resistance.map((c) => [Math.round(c.avgPrice * 100) / 100, c.touches.length])).toEqual([
      [1000.5, 3],
      [1100, 1],
    ]);
    // Troughs 800, 900, 900.5 and (where the last trough is shallow) 910: 900 and 900.5 merge; 800 was created first.
    expect(found.support.map((c) => [c.avgPrice, c.touches.length])).toEqual([
      [900.25, 2],
      [800, 1],
    ]);
    expect(found.fib).not.toBeNull();
  });
});
