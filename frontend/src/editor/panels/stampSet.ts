// Stamps: the built-in set, the date and initials stamps, and the user's
// custom stamps kept in local storage.

import { readJson, writeKey } from "../../core/localStore";
import type { StampStyle } from "../objects/toolStyle";

export const customStampsKey = "vno-pdf-custom-stamps";

export const builtInStamps: readonly StampStyle[] = [
  { label: "APPROVED", color: "#2e7d32" },
  { label: "REJECTED", color: "#c62828" },
  { label: "DRAFT", color: "#546e7a" },
  { label: "CONFIDENTIAL", color: "#c62828" },
  { label: "FINAL", color: "#1565c0" },
  { label: "PAID", color: "#2e7d32" },
  { label: "RECEIVED", color: "#1565c0" },
  { label: "VOID", color: "#c62828" },
  { label: "SIGNED", sub: "{date}", color: "#1565c0" },
];

export const dateStamp: StampStyle = { label: "{date}", color: "#1565c0" };

export const customStampColors = ["#c62828", "#2e7d32", "#1565c0", "#6a1b9a", "#ef6c00", "#546e7a", "#111111"];

// A stamp is a short word or two.
export const maxStampLength = 40;

/** The first letters of the name's first four words, upper-cased. */
export function stampInitials(name: string): string {
  return name
    .split(/\s+/)
    .filter((w) => w !== "")
    .slice(0, 4)
    .map((w) => [...w][0]!.toUpperCase())
    .join("");
}

/** The initials stamp of an author name, or null when the name has none. */
export function initialsStamp(name: string): StampStyle | null {
  const label = stampInitials(name);
  return label === "" ? null : { label, color: "#1565c0" };
}

export function sameStamp(a: StampStyle, b: StampStyle): boolean {
  return a.label === b.label && (a.sub ?? "") === (b.sub ?? "") && a.color === b.color;
}

export function loadCustomStamps(): StampStyle[] {
  const value = readJson(customStampsKey);
  if (!Array.isArray(value)) return [];
  return value.filter(
    (s): s is StampStyle =>
      !!s && typeof s === "object" && typeof (s as StampStyle).label === "string" && typeof (s as StampStyle).color === "string",
  );
}

export function saveCustomStamps(list: readonly StampStyle[]): void {
  writeKey(customStampsKey, JSON.stringify(list));
}

/** The list with the typed stamp at its end, trimmed and upper-cased, an equal one moved there; null for a blank text. */
export function withCustomStamp(list: readonly StampStyle[], text: string, color: string): { list: StampStyle[]; stamp: StampStyle } | null {
  const label = text.trim().toUpperCase();
  if (label === "") return null;
  const stamp: StampStyle = { label, color };
  return { list: [...list.filter((s) => !sameStamp(s, stamp)), stamp], stamp };
}
