// Every loaded PDF of a document through the host's grayscale conversion,
// swapped in place as one undoable edit.
import { grayscalePdf } from "../../core/host";
import { loadSource, plainSourceBytes } from "../../core/loader";
import { replaceSourcesCommand } from "../../core/pageCommands";
import type { EditCommand } from "../../model/history";
import type { Doc, Source } from "../../model/model";

export const nothingToConvertText = "There's nothing to convert: this document has no pages from a PDF.";

/** The distinct sources of the document's PDF pages, in order of first appearance. */
export function sourcesToConvert(doc: Doc): string[] {
  const ids: string[] = [];
  for (const p of doc.pages) if (p.kind === "src" && !ids.includes(p.srcId)) ids.push(p.srcId);
  return ids;
}

export interface GrayscaleProgress {
  done: number;
  total: number;
}

/**
 * The command that swaps in the converted sources, or null when the document
 * has none. Fails (and changes nothing) on the first source that fails.
 */
export async function grayscaleCommand(
  doc: Doc,
  onProgress: (p: GrayscaleProgress) => void,
): Promise<EditCommand | null> {
  const ids = sourcesToConvert(doc);
  const total = ids.length;
  onProgress({ done: 0, total });
  const converted: Source[] = [];
  try {
    for (let i = 0; i < ids.length; i++) {
      const old = doc.sources[ids[i]!];
      if (!old) continue;
      const reply = await grayscalePdf(await plainSourceBytes(old));
      const loaded = await loadSource(reply, old.name, old.path);
      converted.push(loaded);
      // The pages keep their page numbers into the source: a reply with
      // other pages would put the wrong content under every edit.
      if (loaded.pageCount !== old.pageCount) {
        throw new Error(`The converted "${old.name}" has ${loaded.pageCount} pages instead of ${old.pageCount}.`);
      }
      // Keeps the id so the pages follow, and the password so a save in
      // place stays encrypted and no snapshot of it is written.
      loaded.id = old.id;
      if (old.password !== undefined) loaded.password = old.password;
      onProgress({ done: i + 1, total });
    }
  } catch (err) {
    for (const s of converted) void s.pdf.destroy().catch(() => {});
    throw err;
  }
  if (converted.length === 0) return null;
  return replaceSourcesCommand(doc, converted, "Convert to grayscale");
}
