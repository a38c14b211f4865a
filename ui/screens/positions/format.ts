// Number and time texts of the positions and history views, in the user's locale
// (or a given one, for tests). Formatting only: the figures come from the core.

const fixedFormats = new Map<string, Intl.NumberFormat>();

/** The local number format with exactly `decimals` decimals; "—" for an unknown value. */
export function fixed(value: number | null | undefined, decimals: number, locale?: string): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return "—";
  const key = `${locale ?? ""}|${decimals}`;
  let format = fixedFormats.get(key);
  if (!format) {
    format = new Intl.NumberFormat(locale, { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
    fixedFormats.set(key, format);
  }
  // -0 reads as 0: a zero never shows a minus sign.
  return format.format(value === 0 ? 0 : value);
}

/** "+" for 0 and above, then two decimals; negative values carry their own "-". */
export function signed(value: number | null | undefined, locale?: string): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return "—";
  const text = fixed(value, 2, locale);
  return value >= 0 && !text.startsWith("-") ? `+${text}` : text;
}

/** Prices: 4 decimals, "—" when unknown. */
export const price = (value: number | null | undefined, locale?: string) => fixed(value, 4, locale);

const timeFormats = new Map<string, Intl.DateTimeFormat>();

/** The local date and time with two-digit month, day, hour and minute, on a 24-hour clock. */
export function dateTime(ms: number, locale?: string): string {
  const key = locale ?? "";
  let format = timeFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, {
      month: "2-digit",
      day: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
      hourCycle: "h23",
    });
    timeFormats.set(key, format);
  }
  return format.format(new Date(ms));
}

/** "1 trade", "3 trades". */
export const tradeCount = (n: number) => `${n} trade${n === 1 ? "" : "s"}`;
