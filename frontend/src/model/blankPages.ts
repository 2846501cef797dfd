// How much of a page is inked, and which pages the blank-page dialog offers
// and ticks. Pure: the dialog measures its canvases with these.

/** A channel below this counts as ink: paper tone, scanner noise and faint shadows don't. */
export const inkLevel = 230;
export const defaultBlankThreshold = 0.003;

/** Share of RGBA pixels with a red, green or blue value below 230 (alpha ignored); 0 for no pixels. */
export function inkRatioOf(rgba: ArrayLike<number>): number {
  const pixels = Math.floor(rgba.length / 4);
  if (pixels === 0) return 0;
  let inked = 0;
  for (let i = 0; i < pixels * 4; i += 4) {
    if (rgba[i]! < inkLevel || rgba[i + 1]! < inkLevel || rgba[i + 2]! < inkLevel) inked += 1;
  }
  return inked / pixels;
}

export interface BlankCandidate {
  key: string;
  index: number;
  ink: number;
  thumb: string;
}

/** Pages shown: nearly blank ones too (up to four times the threshold), in page order. */
export function listedCandidates(candidates: readonly BlankCandidate[], threshold: number): BlankCandidate[] {
  const limit = Math.max(4 * threshold, 0.01);
  return candidates.filter((c) => c.ink <= limit).sort((a, b) => a.index - b.index);
}

/** Pages ticked whenever the candidates or the threshold change: exactly those at or under it. */
export function checkedCandidates(candidates: readonly BlankCandidate[], threshold: number): Set<string> {
  return new Set(candidates.filter((c) => c.ink <= threshold).map((c) => c.key));
}
