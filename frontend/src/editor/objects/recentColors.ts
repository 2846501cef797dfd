// The colours last chosen in any picker, newest first, shared by every
// mounted picker and kept in local storage across runs.
import { useEffect, useState } from "react";

import { readKey, writeKey } from "../../core/localStore";

export const recentColorsKey = "vno-pdf-recent-colors";
const maxRecent = 8;
const colorPattern = /^#[0-9a-f]{6}$/i;

export function parseRecentColors(text: string | null): string[] {
  let value: unknown;
  try {
    value = JSON.parse(text ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.filter((c): c is string => typeof c === "string" && colorPattern.test(c)).slice(0, maxRecent);
}

let recent: string[] = parseRecentColors(readKey(recentColorsKey));
const subscribers = new Set<(list: string[]) => void>();

export function recentColors(): string[] {
  return recent;
}

/** Reads the stored list again (a fresh start for tests). */
export function reloadRecentColors(): void {
  recent = parseRecentColors(readKey(recentColorsKey));
}

export function pushRecentColor(color: string): void {
  const c = color.toLowerCase();
  if (!colorPattern.test(c) || recent[0] === c) return;
  recent = [c, ...recent.filter((x) => x !== c)].slice(0, maxRecent);
  writeKey(recentColorsKey, JSON.stringify(recent));
  for (const fn of [...subscribers]) fn(recent);
}

export function useRecentColors(): string[] {
  const [list, setList] = useState(recent);
  useEffect(() => {
    subscribers.add(setList);
    setList(recent);
    return () => {
      subscribers.delete(setList);
    };
  }, []);
  return list;
}
