// Where a run's outputs may land. An output never lands on one of the run's
// inputs nor on an output the same run wrote earlier; both are compared by
// path and by file identity, so a link or another spelling of the folder is
// caught too. Existing files are named around with " (2)", " (3)"… unless
// the user chose to replace them.

import { fileIdentities } from "../core/host";
import { dirName, dottedExtension, joinPath, stemOf } from "../core/paths";

/** The identities of a run's inputs and of what it has written so far. */
export class RunClaims {
  private readonly paths = new Set<string>();
  private readonly ids = new Set<string>();

  private constructor() {}

  /** Every listed input of the run, asked of the host once. */
  static async forInputs(inputs: readonly string[]): Promise<RunClaims> {
    const claims = new RunClaims();
    await claims.add(inputs);
    return claims;
  }

  /**
   * Marks paths as the run's own: planned outputs before they are written
   * (by path), and, once written, by identity as well.
   */
  async add(paths: readonly string[]): Promise<void> {
    if (paths.length === 0) return;
    for (const p of paths) this.paths.add(p);
    for (const id of await fileIdentities(paths)) if (id !== null) this.ids.add(id);
  }

  /** Whether any of the paths is an input or an earlier output, and whether any exists. One host query. */
  async check(paths: readonly string[]): Promise<{ claimed: boolean; exists: boolean }> {
    const ids = paths.length === 0 ? [] : await fileIdentities(paths);
    const claimed = paths.some((p, i) => this.paths.has(p) || (ids[i] != null && this.ids.has(ids[i]!)));
    return { claimed, exists: ids.some((id) => id !== null) };
  }
}

/** `name (k).ext` beside `path`. */
export function numberedPath(path: string, k: number): string {
  const folder = dirName(path);
  const name = `${stemOf(path)} (${k})${dottedExtension(path)}`;
  return folder === "" ? name : joinPath(folder, name);
}

// A folder holds fewer files than this of one name; past it something else
// is wrong, and saying so beats looping.
const maxNumbered = 9999;

export interface NamedOutputs {
  /** The outputs in the same order. */
  paths: string[];
  /** How many of them got a numbered name. */
  renamed: number;
}

/**
 * Final paths for one run's set of outputs (a split's parts, a document's
 * page images): when any planned name is taken (an existing file, an input,
 * another planned output), the whole set moves to the first " (k)" at which
 * every name is free, so the set stays together and nothing is replaced.
 * The planned names differ from each other.
 */
export async function nameAround(inputs: readonly string[], planned: readonly string[]): Promise<NamedOutputs> {
  const claims = await RunClaims.forInputs(inputs);
  for (let k = 1; k <= maxNumbered; k++) {
    const paths = k === 1 ? [...planned] : planned.map((p) => numberedPath(p, k));
    const { claimed, exists } = await claims.check(paths);
    if (!claimed && !exists) return { paths, renamed: k === 1 ? 0 : paths.length };
  }
  throw new Error("Couldn't find free file names in the output folder.");
}

/** Added to a run's result message when outputs had to be named around existing files. */
export function renamedNote(renamed: number): string {
  if (renamed === 0) return "";
  return renamed === 1
    ? ". 1 file got a new name so it doesn't replace an existing file"
    : `. ${renamed} files got new names so they don't replace existing files`;
}
