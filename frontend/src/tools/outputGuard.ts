// Outputs written straight into a folder replace what is there, but never
// one of the run's own inputs: a planned output that is an input (by file
// identity, so a link or another spelling of the path is caught too) gets
// the next free "name (2).ext" instead.

import { fileIdentities } from "../core/host";
import { dirName, dottedExtension, joinPath, stemOf } from "../core/paths";

export interface GuardedOutputs {
  /** The outputs in the same order, clashing ones renamed. */
  paths: string[];
  /** How many were renamed. */
  renamed: number;
}

export async function keepOffInputs(inputs: readonly string[], outputs: readonly string[]): Promise<GuardedOutputs> {
  const ids = await fileIdentities([...inputs, ...outputs]);
  const inputIds = new Set(ids.slice(0, inputs.length).filter((id): id is string => id !== null));
  const inputPaths = new Set(inputs);
  const isInput = (path: string, id: string | null | undefined) =>
    inputPaths.has(path) || (id != null && inputIds.has(id));
  const taken = new Set(outputs);
  const paths = [...outputs];
  let renamed = 0;
  for (let i = 0; i < outputs.length; i++) {
    const out = outputs[i]!;
    if (!isInput(out, ids[inputs.length + i])) continue;
    const folder = dirName(out);
    const stem = stemOf(out);
    const ext = dottedExtension(out);
    // Each refused name is taken by an input or a planned output, both finite.
    for (let n = 2; ; n++) {
      const name = `${stem} (${n})${ext}`;
      const candidate = folder === "" ? name : joinPath(folder, name);
      if (taken.has(candidate)) continue;
      const [id] = await fileIdentities([candidate]);
      if (isInput(candidate, id)) continue;
      taken.add(candidate);
      paths[i] = candidate;
      renamed += 1;
      break;
    }
  }
  return { paths, renamed };
}

/** Added to a run's result message when outputs had to be renamed. */
export function renamedNote(renamed: number): string {
  if (renamed === 0) return "";
  return renamed === 1
    ? ". 1 file got a new name so it doesn't replace its source"
    : `. ${renamed} files got new names so they don't replace their sources`;
}
