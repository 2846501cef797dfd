// Which pages a click on a thumbnail selects, and where a drag drops.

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

export function dragChipText(count: number): string {
  return count === 1 ? "1 page" : `${count} pages`;
}
