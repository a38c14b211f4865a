// The deep links the program was handed since the page loaded (the one it started
// with, then each arriving one), kept from the start so that a screen mounted later
// still lists them. The page learns only which link arrived, never a code in it.

import { useEffect, useState } from "preact/hooks";
import { getCurrentDeepLink, onDeepLink } from "../bridge/host";

let links: string[] = [];
const listeners = new Set<() => void>();

function add(urls: unknown): void {
  if (!Array.isArray(urls)) return;
  const texts = urls.filter((url): url is string => typeof url === "string");
  if (texts.length === 0) return;
  links = [...links, ...texts];
  for (const listener of [...listeners]) listener();
}

/** Starts collecting; called once at start. */
export function collectDeepLinks(): void {
  getCurrentDeepLink()
    .then(add)
    .catch(() => undefined);
  onDeepLink(add).catch(() => undefined);
}

export function useDeepLinks(): string[] {
  const [shown, setShown] = useState(links);
  useEffect(() => {
    const update = () => setShown(links);
    listeners.add(update);
    update();
    return () => void listeners.delete(update);
  }, []);
  return shown;
}
