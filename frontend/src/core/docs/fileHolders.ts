// Which open document holds a file: by its path's text, or by the file's
// identity (device and inode) when another road reaches the same file.

import { fileIdentities } from "../host";
import type { Doc } from "../../model/model";
import { samePath } from "../paths";

export async function identitiesOf(paths: readonly string[]): Promise<(string | null)[]> {
  if (paths.length === 0) return [];
  try {
    return await fileIdentities(paths);
  } catch {
    // Without the host's answer paths still compare as text.
    return paths.map(() => null);
  }
}

/**
 * Which of `docs` holds the file at a path: the same text, or the same file
 * reached by another road. The open files' identities are asked once, as
 * they are now on disk.
 */
export async function fileHolders(docs: readonly Doc[]): Promise<(path: string, id: string | null) => Doc | undefined> {
  const withPath = docs.filter((d) => d.path !== undefined);
  const ids = await identitiesOf(withPath.map((d) => d.path!));
  return (path, id) =>
    withPath.find((d, i) => samePath(d.path!, path) || (id !== null && ids[i] === id));
}

/** Which of `docs` holds the file at `path` (see fileHolders). */
export async function holderOfPath(docs: readonly Doc[], path: string): Promise<Doc | undefined> {
  const holder = await fileHolders(docs);
  const [id = null] = await identitiesOf([path]);
  return holder(path, id);
}
