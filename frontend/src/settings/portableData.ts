// What a portable copy carries of this one and how it is shown: the whole
// local storage as one JSON text, stored back into the new copy's, and the
// sizes and names of the drives the copy can go to.

type StorageLike = Pick<Storage, "length" | "key" | "getItem" | "setItem">;

function storage(): StorageLike | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** Every key of the local storage with its text, as JSON; null when the storage can't be read. */
export function exportLocalStorage(from: StorageLike | null = storage()): string | null {
  if (!from) return null;
  try {
    const out: Record<string, string> = {};
    for (let i = 0; i < from.length; i++) {
      const key = from.key(i);
      if (key !== null) out[key] = from.getItem(key) ?? "";
    }
    return JSON.stringify(out);
  } catch {
    return null;
  }
}

/**
 * Stores every member of a snapshot, overwriting keys that exist; other keys
 * stay. Throws when the text isn't a JSON object or a value won't store, so
 * the caller knows the hand-over isn't complete.
 */
export function importLocalStorage(text: string, into: StorageLike | null = storage()): number {
  if (!into) throw new Error("local storage is unavailable");
  const parsed: unknown = JSON.parse(text);
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) throw new Error("not a JSON object");
  const entries = Object.entries(parsed as Record<string, unknown>);
  for (const [key, value] of entries) into.setItem(key, typeof value === "string" ? value : JSON.stringify(value));
  return entries.length;
}

const gib = 1024 ** 3;
const mib = 1024 ** 2;

export function formatDriveSize(bytes: number): string {
  if (bytes >= gib) return `${(bytes / gib).toFixed(1)} GB`;
  return `${Math.max(1, Math.round(bytes / mib))} MB`;
}

/** A mount point as the list shows it: no trailing slash, except for the root itself. */
export function driveRootText(root: string): string {
  const trimmed = root.replace(/\/+$/, "");
  return trimmed === "" ? root.slice(0, 1) : trimmed;
}

export interface CopyProgress {
  done: number;
  total: number;
}

export function copyPercent(p: CopyProgress): number {
  return p.total > 0 ? Math.round((p.done / p.total) * 100) : 0;
}
