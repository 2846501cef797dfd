// Page ranges as people type them ("1-3, 5; 8-"), checked against a page count.

/** One list of zero-based page indices per range, in the order typed. */
export function parsePageRanges(text: string, pageCount: number): number[][] {
  const pieces = text
    .split(/[,;]/)
    .map((p) => p.trim())
    .filter((p) => p !== "");
  if (pieces.length === 0) throw new Error("Enter at least one page range, like 1-3,5.");
  return pieces.map((piece) => {
    const m = /^(\d*)\s*-\s*(\d*)$/.exec(piece) ?? /^(\d+)$/.exec(piece);
    if (!m) throw new Error(`"${piece}" isn't a page range.`);
    const single = m.length === 2;
    const start = m[1] === "" ? 1 : Number(m[1]);
    const end = single ? start : m[2] === "" ? pageCount : Number(m[2]);
    if (start < 1 || end < 1 || start > pageCount || end > pageCount) {
      throw new Error(`"${piece}" is outside 1-${pageCount}.`);
    }
    const step = end >= start ? 1 : -1;
    const out: number[] = [];
    for (let p = start; p !== end + step; p += step) out.push(p - 1);
    return out;
  });
}

/** Zero-based pages to work on: all for blank text, else the ranges in order, each page once. */
export function pagesToConvert(text: string, pageCount: number): number[] {
  if (text.trim() === "") return Array.from({ length: pageCount }, (_, i) => i);
  return [...new Set(parsePageRanges(text, pageCount).flat())];
}
