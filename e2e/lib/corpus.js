// Real-world PDFs copied into tests/corpus/ at the repository root. A missing
// fixture throws with its name, so a test never passes on less than it claims.
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";

const corpusDir = fileURLToPath(new URL("../../tests/corpus/", import.meta.url));

export function corpusPath(name) {
  const path = corpusDir + name;
  if (!existsSync(path)) throw new Error(`missing test fixture: tests/corpus/${name}`);
  return path;
}
