// What a crash-recovery snapshot may keep of a file some of whose pages have
// been redacted: the file with those pages emptied (no content, resources or
// annotations, and no form field of theirs) and every object that only they
// reached left out, so the unredacted words never land in the store again.
import { PDFArray, PDFDict, PDFDocument, PDFName, PDFRef, PDFStream, type PDFObject } from "pdf-lib";

import type { Source } from "../../model/model";

// Page entries that hold or lead to what was drawn on the page.
const pageContentKeys = ["Contents", "Resources", "Annots", "Thumb", "PieceInfo", "Metadata", "B", "AA", "Group", "VP", "SeparationInfo"];

// Drops every widget of `gone` from the field tree; true when the field itself goes.
function pruneField(doc: PDFDocument, field: PDFObject, gone: Set<string>, pages: Set<string>): boolean {
  const ref = field instanceof PDFRef ? field : null;
  const dict = doc.context.lookup(field);
  if (!(dict instanceof PDFDict)) return false;
  const page = dict.get(PDFName.of("P"));
  if ((ref && gone.has(ref.toString())) || (page instanceof PDFRef && pages.has(page.toString()))) return true;
  const kids = dict.lookup(PDFName.of("Kids"));
  if (!(kids instanceof PDFArray) || kids.size() === 0) return false;
  for (let i = kids.size() - 1; i >= 0; i--) if (pruneField(doc, kids.get(i), gone, pages)) kids.remove(i);
  return kids.size() === 0;
}

function reachable(doc: PDFDocument): Set<string> {
  const seen = new Set<string>();
  const walk = (obj: PDFObject | undefined) => {
    const stack: (PDFObject | undefined)[] = [obj];
    while (stack.length > 0) {
      const o = stack.pop();
      if (o instanceof PDFRef) {
        if (seen.has(o.toString())) continue;
        seen.add(o.toString());
        stack.push(doc.context.lookup(o));
      } else if (o instanceof PDFStream) stack.push(o.dict);
      else if (o instanceof PDFDict) for (const [, v] of o.entries()) stack.push(v);
      else if (o instanceof PDFArray) for (let i = 0; i < o.size(); i++) stack.push(o.get(i));
    }
  };
  const trailer = doc.context.trailerInfo;
  for (const o of [trailer.Root, trailer.Info, trailer.Encrypt, trailer.ID]) walk(o as PDFObject | undefined);
  return seen;
}

/** The file's bytes with pages `indexes` emptied and what only they reached left out; page count and order stay. */
export async function withoutPages(bytes: Uint8Array, indexes: ReadonlySet<number>): Promise<Uint8Array> {
  const doc = await PDFDocument.load(bytes, { updateMetadata: false });
  const pages = doc.getPages();
  const gone = new Set<string>();
  const emptied = new Set<string>();
  for (const i of indexes) {
    const page = pages[i];
    if (!page) continue;
    emptied.add(page.ref.toString());
    const annots = page.node.Annots();
    for (let k = 0; k < (annots?.size() ?? 0); k++) {
      const a = annots!.get(k);
      if (a instanceof PDFRef) gone.add(a.toString());
    }
    for (const key of pageContentKeys) page.node.delete(PDFName.of(key));
    page.node.set(PDFName.of("Resources"), doc.context.obj({}));
  }
  const form = doc.catalog.lookup(PDFName.of("AcroForm"));
  const fields = form instanceof PDFDict ? form.lookup(PDFName.of("Fields")) : undefined;
  if (fields instanceof PDFArray) {
    for (let i = fields.size() - 1; i >= 0; i--) if (pruneField(doc, fields.get(i), gone, emptied)) fields.remove(i);
  }
  const keep = reachable(doc);
  for (const [ref] of doc.context.enumerateIndirectObjects()) if (!keep.has(ref.toString())) doc.context.delete(ref);
  return doc.save({ useObjectStreams: false, updateFieldAppearances: false, addDefaultPage: false });
}

// One copy per source bytes and set of pages, made once however often the document is written.
const made = new WeakMap<Uint8Array, Map<string, Promise<Uint8Array>>>();

/** The bytes a snapshot keeps for `source`: its own, or without its redacted pages. */
export function snapshotBytes(source: Source, redacted: ReadonlySet<number> | undefined): Promise<Uint8Array> {
  if (!redacted || redacted.size === 0) return Promise.resolve(source.bytes);
  const key = [...redacted].sort((a, b) => a - b).join(",");
  let copies = made.get(source.bytes);
  if (!copies) made.set(source.bytes, (copies = new Map()));
  let copy = copies.get(key);
  if (!copy) {
    copy = withoutPages(source.bytes, redacted);
    copies.set(key, copy);
    copy.catch(() => copies!.delete(key));
  }
  return copy;
}
