// Small PDFs made by hand for the worker tests, each showing one thing:
// page text in plain literal strings (so a scan of the file finds it),
// links, shared fields, bookmarks, odd boxes.
import {
  PDFArray,
  PDFDict,
  PDFDocument,
  PDFHexString,
  PDFName,
  PDFNumber,
  PDFPage,
  PDFRef,
  PDFString,
  StandardFonts,
  beginText,
  endText,
  moveText,
  setFontAndSize,
  showText,
} from "pdf-lib";

import type { ExportJob, ExportSource } from "../../src/model/exportMessages";
import type { PageRef } from "../../src/model/model";

/** Writes `text` at (x, y) in Helvetica 12 as a literal string. */
export async function writeText(doc: PDFDocument, page: PDFPage, text: string, x = 72, y = 700): Promise<void> {
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const name = page.node.newFontDictionary("F", font.ref);
  page.pushOperators(beginText(), setFontAndSize(name, 12), moveText(x, y), showText(PDFString.of(text) as unknown as PDFHexString), endText());
}

export async function textPages(texts: string[], size: [number, number] = [612, 792]): Promise<PDFDocument> {
  const doc = await PDFDocument.create();
  for (const t of texts) await writeText(doc, doc.addPage(size), t);
  return doc;
}

export function save(doc: PDFDocument): Promise<Uint8Array> {
  return doc.save({ useObjectStreams: false, updateFieldAppearances: false });
}

export function linkTo(doc: PDFDocument, from: PDFPage, to: PDFPage, rect = [72, 600, 200, 620]): PDFRef {
  const ctx = doc.context;
  const link = ctx.obj({
    Type: "Annot",
    Subtype: "Link",
    Rect: rect,
    Border: [0, 0, 0],
    Dest: [to.ref, "XYZ", null, null, null],
  });
  const ref = ctx.register(link);
  from.node.addAnnot(ref);
  return ref;
}

export interface OutlineEntry {
  title: string;
  page: number;
  kids?: OutlineEntry[];
}

/** Bookmarks with explicit destinations, all open. */
export function addOutline(doc: PDFDocument, entries: OutlineEntry[]): void {
  const ctx = doc.context;
  const pages = doc.getPages();
  const write = (list: OutlineEntry[], parent: PDFRef, parentDict: PDFDict): number => {
    const refs = list.map(() => ctx.nextRef());
    let count = 0;
    list.forEach((e, i) => {
      const d = ctx.obj({}) as PDFDict;
      d.set(PDFName.of("Title"), PDFHexString.fromText(e.title));
      d.set(PDFName.of("Parent"), parent);
      d.set(PDFName.of("Dest"), ctx.obj([pages[e.page]!.ref, "Fit"]));
      if (i > 0) d.set(PDFName.of("Prev"), refs[i - 1]!);
      if (i + 1 < refs.length) d.set(PDFName.of("Next"), refs[i + 1]!);
      count++;
      if (e.kids?.length) {
        const below = write(e.kids, refs[i]!, d);
        d.set(PDFName.of("Count"), PDFNumber.of(below));
        count += below;
      }
      ctx.assign(refs[i]!, d);
    });
    parentDict.set(PDFName.of("First"), refs[0]!);
    parentDict.set(PDFName.of("Last"), refs[refs.length - 1]!);
    return count;
  };
  const rootRef = ctx.nextRef();
  const root = ctx.obj({ Type: "Outlines" }) as PDFDict;
  root.set(PDFName.of("Count"), PDFNumber.of(write(entries, rootRef, root)));
  ctx.assign(rootRef, root);
  doc.catalog.set(PDFName.of("Outlines"), rootRef);
}

export interface ReadOutline {
  title: string;
  page: number | null;
  kids: ReadOutline[];
}

/** The outline of a built file, with each entry's target page index. */
export function readOutline(doc: PDFDocument): ReadOutline[] {
  const ctx = doc.context;
  const pageIndex = new Map(doc.getPages().map((p, i) => [p.ref.toString(), i]));
  const root = doc.catalog.lookupMaybe(PDFName.of("Outlines"), PDFDict);
  const read = (first: unknown, depth: number): ReadOutline[] => {
    const out: ReadOutline[] = [];
    let cur = first;
    while (cur instanceof PDFRef && depth < 20 && out.length < 1000) {
      const d = ctx.lookup(cur, PDFDict);
      const title = d.lookup(PDFName.of("Title"));
      const dest = d.lookup(PDFName.of("Dest"));
      const target = dest instanceof PDFArray ? dest.get(0) : undefined;
      out.push({
        title: title instanceof PDFHexString || title instanceof PDFString ? title.decodeText() : "?",
        page: target instanceof PDFRef ? (pageIndex.get(target.toString()) ?? null) : null,
        kids: read(d.get(PDFName.of("First")), depth + 1),
      });
      cur = d.get(PDFName.of("Next"));
    }
    return out;
  };
  return root ? read(root.get(PDFName.of("First")), 0) : [];
}

export function srcPages(srcId: string, indices: number[], rotation: 0 | 90 | 180 | 270 = 0): PageRef[] {
  return indices.map((i, k) => ({ kind: "src", key: `${srcId}-${k}`, srcId, srcIndex: i, rotation }));
}

export function jobOf(sources: ExportSource[], pages: PageRef[], over: Partial<ExportJob> = {}): ExportJob {
  return { sources, pages, ...over };
}
