// Real-world and malformed PDFs copied into tests/corpus/ at the repository
// root. A missing fixture throws with its name, so a test never passes on
// less than it claims.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const corpusDir = fileURLToPath(new URL("../../../tests/corpus/", import.meta.url));

export function corpusFile(name: string): Uint8Array {
  const path = join(corpusDir, name);
  if (!existsSync(path)) throw new Error(`missing test fixture: tests/corpus/${name}`);
  return new Uint8Array(readFileSync(path));
}

/** The names of every PDF in the folder, sorted; throws when there is none. */
export function corpusPdfs(): string[] {
  if (!existsSync(corpusDir)) throw new Error("the test corpus folder tests/corpus/ is missing");
  const names = readdirSync(corpusDir).filter((n) => n.endsWith(".pdf")).sort();
  if (names.length === 0) throw new Error("the test corpus folder tests/corpus/ holds no PDF");
  return names;
}
