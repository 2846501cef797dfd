// Which pages a click on a thumbnail selects, and where a drag drops.

import type { ColumnStack } from "./viewerLayout";

export interface ClickMods {
  shift: boolean;
  ctrl: boolean;
}

export interface ClickResult {
  selected: Set<string>;
  anchor: number;
  navigate: boolean;
}

export function clickSelection(
  keys: readonly string[],
  selected: ReadonlySet<string>,
  anchor: number,
  i: number,
  mods: ClickMods,
): ClickResult {
  if (mods.shift) {
    const lo = Math.min(anchor, i);
    const hi = Math.max(anchor, i);
    const range = keys.slice(lo, hi + 1);
    const next = mods.ctrl ? new Set([...selected, ...range]) : new Set(range);
    return { selected: next, anchor, navigate: false };
  }
  if (mods.ctrl) {
    const next = new Set(selected);
    if (next.has(keys[i])) next.delete(keys[i]);
    else next.add(keys[i]);
    return { selected: next, anchor: i, navigate: false };
  }
  return { selected: new Set([keys[i]]), anchor: i, navigate: true };
}

/** Index of the first thumbnail whose vertical middle lies below the pointer. */
export function dropIndex(middles: readonly number[], pointerY: number): number {
  const at = middles.findIndex((m) => m > pointerY);
  return at < 0 ? middles.length : at;
}

/**
 * Where pages dropped at `y` (the rail's content pixels) go, and where the
 * line that shows it is drawn: just above the thumbnail they go before, or
 * just below the last one. From the rail's layout, so it holds for
 * thumbnails scrolled far out of view and not built.
 */
export function dropInStack(stack: ColumnStack, y: number): { drop: number; lineY: number } {
  const n = stack.tops.length;
  const drop = dropIndex(
    stack.tops.map((top, i) => top + stack.heights[i]! / 2),
    y,
  );
  const lineY = drop < n ? stack.tops[drop]! - 7 : n ? stack.tops[n - 1]! + stack.heights[n - 1]! + 5 : 0;
  return { drop, lineY };
}

export function dragChipText(count: number): string {
  return count === 1 ? "1 page" : `${count} pages`;
}
