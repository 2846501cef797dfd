// Reading a document's destinations: named ones (the catalog's /Dests and
// the /Dests name tree) and the page an explicit destination points at.
import { PDFArray, PDFDict, PDFDocument, PDFHexString, PDFName, PDFObject, PDFRef, PDFString } from "pdf-lib";

import { dictOf, nameOf, refKey, resolve, visitTreePairs } from "./pdfObjects";

export interface NamedDests {
  /** Old-style /Dests dictionary, by name. */
  byName: Map<string, PDFObject>;
  /** The name tree, by the key's bytes in hex. */
  byString: Map<string, { key: PDFString | PDFHexString; dest: PDFObject }>;
}

export function stringKey(s: PDFString | PDFHexString): string {
  let hex = "";
  for (const b of s.asBytes()) hex += b.toString(16).padStart(2, "0");
  return hex;
}

export function readNamedDests(doc: PDFDocument): NamedDests {
  const ctx = doc.context;
  const out: NamedDests = { byName: new Map(), byString: new Map() };
  const catalog = doc.catalog;
  const dests = dictOf(ctx, catalog.get(PDFName.of("Dests")));
  if (dests) {
    for (const [k, v] of dests.entries()) out.byName.set(k.decodeText(), v);
  }
  const names = dictOf(ctx, catalog.get(PDFName.of("Names")));
  const root = names && dictOf(ctx, names.get(PDFName.of("Dests")));
  if (!root) return out;
  visitTreePairs(ctx, root, "Names", (key, dest) => {
    if (key instanceof PDFString || key instanceof PDFHexString) {
      const k = stringKey(key);
      if (!out.byString.has(k)) out.byString.set(k, { key, dest });
    }
  });
  return out;
}

/**
 * The explicit destination array behind a destination value: an array as
 * it is, a name or string looked up among the named destinations, and a
 * dictionary's /D entry.
 */
export function explicitDest(doc: PDFDocument, named: NamedDests, value: PDFObject | undefined): PDFArray | undefined {
  const ctx = doc.context;
  let v = resolve(ctx, value);
  for (let step = 0; step < 4 && v; step++) {
    if (v instanceof PDFArray) return v;
    if (v instanceof PDFName) v = resolve(ctx, named.byName.get(v.decodeText()) ?? named.byString.get(nameKey(v))?.dest);
    else if (v instanceof PDFString || v instanceof PDFHexString)
      v = resolve(ctx, named.byString.get(stringKey(v))?.dest ?? named.byName.get(safeText(v)));
    else if (v instanceof PDFDict) v = resolve(ctx, v.get(PDFName.of("D")));
    else return undefined;
  }
  return undefined;
}

function nameKey(n: PDFName): string {
  let hex = "";
  for (const ch of n.decodeText()) hex += (ch.codePointAt(0)! & 0xff).toString(16).padStart(2, "0");
  return hex;
}

function safeText(s: PDFString | PDFHexString): string {
  try {
    return s.decodeText();
  } catch {
    return "";
  }
}

/** Where a link annotation or an outline item goes: its /Dest, or the /D of a GoTo action. */
export function destinationOf(doc: PDFDocument, dict: PDFDict): PDFObject | undefined {
  const ctx = doc.context;
  const dest = dict.get(PDFName.of("Dest"));
  if (dest !== undefined) return dest;
  const action = dictOf(ctx, dict.get(PDFName.of("A")));
  if (action && nameOf(ctx, action.get(PDFName.of("S"))) === "GoTo") return action.get(PDFName.of("D"));
  return undefined;
}

/**
 * The source page a destination points at: its index, "none" when the
 * value isn't a destination into this document, "broken" when it points at
 * something that isn't one of its pages.
 */
export function destPageIndex(
  doc: PDFDocument,
  named: NamedDests,
  pageIndex: ReadonlyMap<string, number>,
  value: PDFObject | undefined,
): number | "none" | "broken" {
  if (value === undefined) return "none";
  const arr = explicitDest(doc, named, value);
  if (!arr) return "broken";
  const first = arr.size() > 0 ? arr.get(0) : undefined;
  if (first instanceof PDFRef) return pageIndex.get(refKey(first)) ?? "broken";
  return "broken";
}
