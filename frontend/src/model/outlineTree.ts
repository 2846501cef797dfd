// The bookmarks of a PDF as the renderer gives them, and which of them a
// tree shows open at first. Pure: no renderer import.

export interface OutlineItem {
  title?: string;
  bold?: boolean;
  italic?: boolean;
  /** A named or explicit destination; null or missing for none. */
  dest?: unknown;
  url?: string | null;
  /** The PDF's /Count: negative means the author stored it closed. */
  count?: number;
  items?: OutlineItem[];
}

// A long first level opened at once would bury the rest of the tree.
export const maxOpenChildren = 12;

/** Whether an item starts open: top-level unless long or stored closed; deeper ones only when stored open. */
export function initiallyOpen(item: OutlineItem, level: number): boolean {
  const children = item.items?.length ?? 0;
  if (children === 0) return false;
  const count = typeof item.count === "number" ? item.count : undefined;
  if (level === 0) return children <= maxOpenChildren && (count === undefined || count >= 0);
  return count !== undefined && count > 0;
}

/** Whether picking the item leads anywhere. */
export function outlineTarget(item: OutlineItem): { dest: unknown } | { url: string } | null {
  if (item.dest !== undefined && item.dest !== null && item.dest !== "") return { dest: item.dest };
  if (typeof item.url === "string" && item.url !== "") return { url: item.url };
  return null;
}
