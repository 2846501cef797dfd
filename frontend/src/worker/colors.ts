// Colours and dates as the saved PDF writes them.
import { rgb, type RGB } from "pdf-lib";

const hexColor = /^#?([0-9a-f]{6})$/i;

/** "#rrggbb" (hash optional, any case) as 0..1 parts; anything else is black. */
export function parseHexColor(text: string | null | undefined): [number, number, number] {
  const m = typeof text === "string" ? hexColor.exec(text.trim()) : null;
  if (!m) return [0, 0, 0];
  const v = parseInt(m[1]!, 16);
  return [((v >> 16) & 0xff) / 255, ((v >> 8) & 0xff) / 255, (v & 0xff) / 255];
}

export function colorOf(text: string | null | undefined): RGB {
  const [r, g, b] = parseHexColor(text);
  return rgb(r, g, b);
}

function two(n: number): string {
  return String(n).padStart(2, "0");
}

/** "D:YYYYMMDDHHmmSSZ" in UTC. */
export function pdfDate(ms: number): string {
  const d = new Date(ms);
  return (
    `D:${String(d.getUTCFullYear()).padStart(4, "0")}${two(d.getUTCMonth() + 1)}${two(d.getUTCDate())}` +
    `${two(d.getUTCHours())}${two(d.getUTCMinutes())}${two(d.getUTCSeconds())}Z`
  );
}
