// The workspace's back and forward lists of places: where the view was
// before a jump (a link, a bookmark, the page box, find), kept by page key so
// a place follows its page when pages move, and dropped once its page is gone.

export interface NavLocation {
  key: string;
  /** From the top of that page's row to the top of the view, in points. */
  dy: number;
}

export interface NavLists {
  back: readonly NavLocation[];
  forward: readonly NavLocation[];
}

export const emptyNav: NavLists = { back: [], forward: [] };

// Enough to walk back through a long reading session without growing for ever.
export const navLimit = 50;

/** The lists after a jump from `current`: it goes on the back list and the forward list empties. */
export function recordNav(lists: NavLists, current: NavLocation | null): NavLists {
  if (!current) return lists;
  const back = [...lists.back, current];
  if (back.length > navLimit) back.shift();
  return { back, forward: [] };
}

export interface NavStep {
  lists: NavLists;
  /** The place restored, or null when none could be. */
  restored: NavLocation | null;
}

/**
 * One step back (or forward, `dir` "forward"): entries whose page can't be
 * restored are dropped on the way; when one is restored the place left goes
 * on the other list.
 */
export function stepNav(
  lists: NavLists,
  dir: "back" | "forward",
  current: NavLocation | null,
  restore: (loc: NavLocation) => boolean,
): NavStep {
  const from = [...(dir === "back" ? lists.back : lists.forward)];
  const other = [...(dir === "back" ? lists.forward : lists.back)];
  let restored: NavLocation | null = null;
  while (from.length > 0 && !restored) {
    const loc = from.pop()!;
    if (restore(loc)) restored = loc;
  }
  if (restored && current) {
    other.push(current);
    if (other.length > navLimit) other.shift();
  }
  const next = dir === "back" ? { back: from, forward: other } : { back: other, forward: from };
  return { lists: next, restored };
}
