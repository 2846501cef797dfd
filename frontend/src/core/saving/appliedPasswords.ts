// The password the last save of each document put on its file, in memory only
// (never stored, never in a snapshot). Without it a plain Save after
// "Save as with a password" would quietly write the file unprotected. Kept
// apart from the save pipeline so the recovery writer can ask without loading
// the renderer and the build client.

import { onDocClosed } from "../docLifecycle";

export interface AppliedPassword {
  path: string;
  password: string;
}

const appliedPasswords = new Map<string, AppliedPassword>();

/** True while the last save of this document protected its file. */
export function hasAppliedPassword(docId: string): boolean {
  return appliedPasswords.has(docId);
}

export function appliedPassword(docId: string): AppliedPassword | undefined {
  return appliedPasswords.get(docId);
}

/** What the last save of the document applied: a password on `path`, or none. */
export function setAppliedPassword(docId: string, applied: AppliedPassword | undefined): void {
  if (applied) appliedPasswords.set(docId, applied);
  else appliedPasswords.delete(docId);
}

/** Forgets what the saves of a closed document applied. */
export function forgetAppliedPassword(docId: string): void {
  appliedPasswords.delete(docId);
}

onDocClosed(forgetAppliedPassword);
