// Bookmarks and named destinations of the sources, carried into the output
// and pointed at the output's pages. Entries whose page didn't make it into
// the output are dropped; their children move up in their place.
import { PDFArray, PDFDict, PDFDocument, PDFName, PDFNumber, PDFObject, PDFRef, PDFString, PDFHexString } from "pdf-lib";

import type { SourcePages } from "./pageCopy";
import { dictOf, flatNameTree, nameOf, numberOf, refKey, resolve } from "./pdfObjects";

interface Item {
  title: PDFObject;
  target?: { key: "Dest" | "A"; value: PDFObject };
  color?: PDFObject;
  flags?: PDFObject;
  open: boolean;
  kids: Item[];
}

// Outlines of damaged files may loop or be absurdly long.
const maxItems = 50000;
const maxDepth = 64;

function readItems(src: SourcePages, first: PDFObject | undefined, depth: number, budget: { left: number; seen: Set<string> }): Item[] {
  const ctx = src.doc.context;
  const items: Item[] = [];
  let cur = first;
  while (cur instanceof PDFRef && budget.left > 0 && depth < maxDepth) {
    if (budget.seen.has(refKey(cur))) break;
    budget.seen.add(refKey(cur));
    budget.left--;
    const dict = dictOf(ctx, cur);
    if (!dict) break;
    const kids = readItems(src, dict.get(PDFName.of("First")), depth + 1, budget);
    const item = toItem(src, dict, kids);
    if (item) items.push(item);
    else items.push(...kids);
    cur = dict.get(PDFName.of("Next"));
  }
  return items;
}

function toItem(src: SourcePages, dict: PDFDict, kids: Item[]): Item | null {
  const ctx = src.doc.context;
  const title = resolve(ctx, dict.get(PDFName.of("Title")));
  const base: Item = {
    title: title instanceof PDFString || title instanceof PDFHexString ? title.clone() : PDFHexString.fromText(""),
    open: (numberOf(ctx, dict.get(PDFName.of("Count"))) ?? 0) > 0,
    kids,
  };
  const color = dict.get(PDFName.of("C"));
  if (color !== undefined) base.color = src.copy(color);
  const flags = dict.get(PDFName.of("F"));
  if (flags !== undefined) base.flags = src.copy(flags);
  const dest = dict.get(PDFName.of("Dest"));
  if (dest !== undefined) {
    const mapped = src.outputDest(dest);
    if (!mapped) return null;
    return { ...base, target: { key: "Dest", value: mapped } };
  }
  const action = dictOf(ctx, dict.get(PDFName.of("A")));
  if (action) {
    if (nameOf(ctx, action.get(PDFName.of("S"))) === "GoTo") {
      const mapped = src.outputDest(action.get(PDFName.of("D")));
      if (!mapped) return null;
      return { ...base, target: { key: "Dest", value: mapped } };
    }
    return { ...base, target: { key: "A", value: src.copy(dict.get(PDFName.of("A"))!) } };
  }
  return base;
}

// Writes the items under `parent`; returns the number of entries a viewer
// shows when everything open is open.
function writeItems(out: PDFDocument, items: Item[], parent: PDFRef, parentDict: PDFDict): number {
  const ctx = out.context;
  const refs = items.map(() => ctx.nextRef());
  let visible = 0;
  items.forEach((item, i) => {
    const dict = PDFDict.withContext(ctx);
    dict.set(PDFName.of("Title"), item.title);
    dict.set(PDFName.of("Parent"), parent);
    if (i > 0) dict.set(PDFName.of("Prev"), refs[i - 1]!);
    if (i + 1 < refs.length) dict.set(PDFName.of("Next"), refs[i + 1]!);
    if (item.target) dict.set(PDFName.of(item.target.key), item.target.value);
    if (item.color) dict.set(PDFName.of("C"), item.color);
    if (item.flags) dict.set(PDFName.of("F"), item.flags);
    visible += 1;
    if (item.kids.length > 0) {
      const below = writeItems(out, item.kids, refs[i]!, dict);
      dict.set(PDFName.of("Count"), PDFNumber.of(item.open ? below : -below));
      if (item.open) visible += below;
    }
    ctx.assign(refs[i]!, dict);
  });
  if (refs.length > 0) {
    parentDict.set(PDFName.of("First"), refs[0]!);
    parentDict.set(PDFName.of("Last"), refs[refs.length - 1]!);
  }
  return visible;
}

export function carryOutlines(out: PDFDocument, sources: readonly SourcePages[]): void {
  const items: Item[] = [];
  const budget = { left: maxItems, seen: new Set<string>() };
  for (const src of sources) {
    budget.seen = new Set();
    const outlines = dictOf(src.doc.context, src.doc.catalog.get(PDFName.of("Outlines")));
    if (!outlines) continue;
    items.push(...readItems(src, outlines.get(PDFName.of("First")), 0, budget));
  }
  if (items.length === 0) return;
  const ctx = out.context;
  const rootRef = ctx.nextRef();
  const root = PDFDict.withContext(ctx);
  root.set(PDFName.of("Type"), PDFName.of("Outlines"));
  const visible = writeItems(out, items, rootRef, root);
  root.set(PDFName.of("Count"), PDFNumber.of(visible));
  ctx.assign(rootRef, root);
  out.catalog.set(PDFName.of("Outlines"), rootRef);
}

/** Named destinations whose page is in the output, first source first on a clash. */
export function carryNamedDests(out: PDFDocument, sources: readonly SourcePages[]): void {
  const ctx = out.context;
  const byName = new Map<string, PDFArray>();
  const byString = new Map<string, { key: PDFString | PDFHexString; dest: PDFArray }>();
  for (const src of sources) {
    for (const [name, value] of src.named.byName) {
      if (byName.has(name)) continue;
      const mapped = src.outputDest(value);
      if (mapped) byName.set(name, mapped);
    }
    for (const [k, { key, dest }] of src.named.byString) {
      if (byString.has(k)) continue;
      const mapped = src.outputDest(dest);
      if (mapped) byString.set(k, { key: key.clone(), dest: mapped });
    }
  }
  if (byName.size > 0) {
    const dests = PDFDict.withContext(ctx);
    for (const [name, dest] of byName) dests.set(PDFName.of(name), dest);
    out.catalog.set(PDFName.of("Dests"), ctx.register(dests));
  }
  if (byString.size > 0) {
    const tree = flatNameTree(ctx, [...byString.values()].map((e) => ({ key: e.key, value: e.dest })));
    // Beside the attachments and other trees the catalog already carries.
    let nameDict = dictOf(ctx, out.catalog.get(PDFName.of("Names")));
    if (!nameDict) {
      nameDict = PDFDict.withContext(ctx);
      out.catalog.set(PDFName.of("Names"), ctx.register(nameDict));
    }
    nameDict.set(PDFName.of("Dests"), tree);
  }
}
