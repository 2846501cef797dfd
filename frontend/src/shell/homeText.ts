import { readJson, writeKey } from "../core/localStore";
// Texts of the Home page's recent list, and the choices of the new blank PDF.

export function recentSizeText(size: number | null | undefined): string {
  if (!size) return "";
  if (size < 1024 * 1024) return `${Math.max(1, Math.round(size / 1024))} KB`;
  return `${(size / 1024 / 1024).toFixed(1)} MB`;
}

export function relativeTime(openedAt: number, now: number = Date.now()): string {
  const s = Math.max(0, (now - openedAt) / 1000);
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)} min ago`;
  if (s < 86400) return `${Math.floor(s / 3600)} h ago`;
  const d = Math.floor(s / 86400);
  return d === 1 ? "yesterday" : `${d} days ago`;
}

export type BlankSize = "letter" | "a4" | "legal";

export const blankPageSizes: { key: BlankSize; label: string; width: number; height: number }[] = [
  { key: "letter", label: "Letter", width: 612, height: 792 },
  { key: "a4", label: "A4", width: 595.28, height: 841.89 },
  { key: "legal", label: "Legal", width: 612, height: 1008 },
];

export interface NewBlankSettings {
  size: BlankSize;
  landscape: boolean;
}

export const newBlankKey = "vno-pdf-new-blank";

export function loadNewBlankSettings(): NewBlankSettings {
  const v = readJson(newBlankKey) as { size?: unknown; landscape?: unknown } | null;
  if (v && typeof v === "object" && blankPageSizes.some((s) => s.key === v.size)) {
    return { size: v.size as NewBlankSettings["size"], landscape: !!v.landscape };
  }
  return { size: "letter", landscape: false };
}

export function saveNewBlankSettings(v: NewBlankSettings): void {
  writeKey(newBlankKey, JSON.stringify(v));
}

/** The page count typed: 1 when empty or not a number, at most 500. */
export function blankPageCount(text: string): number {
  const n = parseInt(text, 10);
  if (!Number.isFinite(n) || n < 1) return 1;
  return Math.min(500, n);
}

export function untitledTitle(openTitles: readonly string[]): string {
  const taken = new Set(openTitles);
  if (!taken.has("Untitled.pdf")) return "Untitled.pdf";
  for (let n = 2; ; n++) {
    const t = `Untitled ${n}.pdf`;
    if (!taken.has(t)) return t;
  }
}

export function blankPageSize(v: NewBlankSettings): { width: number; height: number } {
  const s = blankPageSizes.find((b) => b.key === v.size) ?? blankPageSizes[0];
  return v.landscape ? { width: s.height, height: s.width } : { width: s.width, height: s.height };
}
