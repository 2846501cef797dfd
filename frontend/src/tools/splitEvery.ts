/** Groups of n consecutive zero-based page indices; the last may be shorter. */
export function splitEvery(n: number, pageCount: number): number[][] {
  if (!Number.isFinite(n) || n < 1) throw new Error("Pages per file must be at least 1.");
  const size = Math.floor(n);
  const groups: number[][] = [];
  for (let start = 0; start < pageCount; start += size) {
    groups.push(Array.from({ length: Math.min(size, pageCount - start) }, (_, i) => start + i));
  }
  return groups;
}
