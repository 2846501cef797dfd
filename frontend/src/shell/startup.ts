// The files opened at start: the remembered open files, then launch files
// not among them; and the keys pressed before they are up. Linux file names are case-sensitive, so paths that differ
// only in case are different files and both open.

import { catchStartKeys } from "../actions/actionTable";
import { samePath } from "../core/paths";

export function mergeStartupPaths(stored: readonly string[], launch: readonly string[]): string[] {
  return [...stored, ...launch.filter((p) => !stored.some((s) => samePath(s, p)))];
}

/**
 * What the user is told when the host started the page again after its web
 * process ended (`?restarted=` on the address); null for a normal start.
 */
export function restartNotice(search: string): string | null {
  const why = new URLSearchParams(search).get("restarted");
  if (why === null) return null;
  const what =
    why === "memory"
      ? "The window ran out of memory and was started again."
      : "The window stopped unexpectedly and was started again.";
  return `${what} Unsaved changes can be restored from their recovery snapshots.`;
}

/**
 * What the user is told when the host couldn't start the web sandbox
 * (`reason` is the host's why); null when the page runs inside it.
 */
export function sandboxNotice(reason: string | null): string | null {
  if (!reason) return null;
  return `Vornelo PDF is running without its sandbox (${reason}), so a harmful PDF is less contained than usual.`;
}

let startKeys: ((keep: boolean) => void) | null = null;

/** From the start script: keys pressed from now until the start's files are up wait for their editor. */
export function holdStartKeys(window: Window): void {
  startKeys ??= catchStartKeys(window);
}

/** The start's files are up (`keep`) or there were none: the keys held since the start run or go. */
export function releaseStartKeys(keep: boolean): void {
  startKeys?.(keep);
  startKeys = null;
}
