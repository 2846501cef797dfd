// The files opened at start: the remembered open files, then launch files
// not among them. Linux file names are case-sensitive, so paths that differ
// only in case are different files and both open.

import { samePath } from "../core/paths";

export function mergeStartupPaths(stored: readonly string[], launch: readonly string[]): string[] {
  return [...stored, ...launch.filter((p) => !stored.some((s) => samePath(s, p)))];
}
