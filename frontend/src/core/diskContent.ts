// What a document's file held when the document last matched it, as a
// SHA-256 digest: the bytes a save wrote. A restored document carries the
// digest its snapshot was based on, so saving it in place first checks that
// nobody changed the file since.

import { onDocClosed } from "./docLifecycle";

export async function contentHash(bytes: Uint8Array): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>));
  let hex = "";
  for (const b of digest) hex += b.toString(16).padStart(2, "0");
  return hex;
}

const written = new Map<string, { path: string; hash: string }>();

/** The digest of what the document's last save wrote, and where. */
export function writtenContent(docId: string): { path: string; hash: string } | undefined {
  return written.get(docId);
}

export function setWrittenContent(docId: string, path: string, hash: string): void {
  written.set(docId, { path, hash });
}

onDocClosed((id) => void written.delete(id));
