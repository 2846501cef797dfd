// Small helpers over pdf-lib's object model, and the two document-wide
// passes every build ends with: the page's view box and dropping objects
// nothing refers to.
import {
  PDFArray,
  PDFDict,
  PDFDocument,
  PDFHexString,
  PDFName,
  PDFNumber,
  PDFObject,
  PDFPage,
  PDFRef,
  PDFStream,
  PDFString,
  type PDFContext,
} from "pdf-lib";

export function refKey(ref: PDFRef): string {
  return `${ref.objectNumber} ${ref.generationNumber}`;
}

/** Follows a reference; anything else comes back as it is. */
export function resolve(ctx: PDFContext, obj: PDFObject | undefined): PDFObject | undefined {
  if (obj instanceof PDFRef) return ctx.lookup(obj);
  return obj;
}

export function dictOf(ctx: PDFContext, obj: PDFObject | undefined): PDFDict | undefined {
  const v = resolve(ctx, obj);
  if (v instanceof PDFDict) return v;
  return undefined;
}

/** A stream's dictionary, or the dictionary itself. */
export function dictOrStreamDict(ctx: PDFContext, obj: PDFObject | undefined): PDFDict | undefined {
  const v = resolve(ctx, obj);
  if (v instanceof PDFDict) return v;
  if (v instanceof PDFStream) return v.dict;
  return undefined;
}

export function arrayOf(ctx: PDFContext, obj: PDFObject | undefined): PDFArray | undefined {
  const v = resolve(ctx, obj);
  return v instanceof PDFArray ? v : undefined;
}

export function numberOf(ctx: PDFContext, obj: PDFObject | undefined): number | undefined {
  const v = resolve(ctx, obj);
  if (v instanceof PDFNumber) {
    const n = v.asNumber();
    return Number.isFinite(n) ? n : undefined;
  }
  return undefined;
}

// pdf-lib decodes a name's text afresh on every call, and a copy asks for
// the text of every key it meets; names are shared objects, so one decode
// serves them all.
const nameTexts = new WeakMap<PDFName, string>();

export function nameText(name: PDFName): string {
  let text = nameTexts.get(name);
  if (text === undefined) nameTexts.set(name, (text = name.decodeText()));
  return text;
}

export function nameOf(ctx: PDFContext, obj: PDFObject | undefined): string | undefined {
  const v = resolve(ctx, obj);
  return v instanceof PDFName ? nameText(v) : undefined;
}

export function textOf(ctx: PDFContext, obj: PDFObject | undefined): string | undefined {
  const v = resolve(ctx, obj);
  if (v instanceof PDFString || v instanceof PDFHexString) {
    try {
      return v.decodeText();
    } catch {
      return undefined;
    }
  }
  return undefined;
}

/** Numbers of an array; null when the array is missing, short or holds a non-number. */
export function numbersOf(ctx: PDFContext, obj: PDFObject | undefined, count: number): number[] | null {
  const arr = arrayOf(ctx, obj);
  if (!arr || arr.size() < count) return null;
  const out: number[] = [];
  for (let i = 0; i < count; i++) {
    const n = numberOf(ctx, arr.get(i));
    if (n === undefined) return null;
    out.push(n);
  }
  return out;
}

// Name and number trees of damaged files may be deep, huge or cyclic.
const maxTreeNodes = 20000;

/**
 * Visits every key and value of a name tree (leaves under "Names") or a
 * number tree (leaves under "Nums"), each node once.
 */
export function visitTreePairs(
  ctx: PDFContext,
  root: PDFDict,
  leafKey: "Names" | "Nums",
  visit: (key: PDFObject | undefined, value: PDFObject) => void,
): void {
  const seen = new Set<PDFDict>();
  const stack: PDFDict[] = [root];
  while (stack.length > 0 && seen.size < maxTreeNodes) {
    const node = stack.pop()!;
    if (seen.has(node)) continue;
    seen.add(node);
    const pairs = arrayOf(ctx, node.get(PDFName.of(leafKey)));
    for (let i = 0; pairs && i + 1 < pairs.size(); i += 2) visit(resolve(ctx, pairs.get(i)), pairs.get(i + 1));
    const kids = arrayOf(ctx, node.get(PDFName.of("Kids")));
    for (let i = 0; kids && i < kids.size(); i++) {
      const kid = dictOf(ctx, kids.get(i));
      if (kid) stack.push(kid);
    }
  }
}

/**
 * A name tree of one leaf: `entries` sorted by their keys' bytes, as readers
 * look names up, under "Names". Gives the tree's new reference.
 */
export function flatNameTree(
  ctx: PDFContext,
  entries: readonly { key: PDFString | PDFHexString; value: PDFObject }[],
): PDFRef {
  const sorted = [...entries].sort((a, b) => bytesOrder(a.key.asBytes(), b.key.asBytes()));
  const leaf = PDFArray.withContext(ctx);
  for (const e of sorted) {
    leaf.push(e.key);
    leaf.push(e.value);
  }
  const tree = PDFDict.withContext(ctx);
  tree.set(PDFName.of("Names"), leaf);
  return ctx.register(tree);
}

function bytesOrder(a: Uint8Array, b: Uint8Array): number {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) if (a[i] !== b[i]) return a[i]! - b[i]!;
  return a.length - b.length;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const letterBox: Box = { x: 0, y: 0, width: 612, height: 792 };

function inherited(page: PDFPage, key: string): PDFObject | undefined {
  const name = PDFName.of(key);
  let node: PDFDict | undefined = page.node;
  const ctx = page.doc.context;
  // A page tree with a loop must not hang the build.
  for (let depth = 0; node && depth < 64; depth++) {
    const v = node.get(name);
    if (v !== undefined) return v;
    node = dictOf(ctx, node.get(PDFName.of("Parent")));
  }
  return undefined;
}

// A rectangle of exactly four numbers, corners in any order, with an area.
function boxOf(ctx: PDFContext, obj: PDFObject | undefined): [number, number, number, number] | null {
  const arr = arrayOf(ctx, obj);
  if (!arr || arr.size() !== 4) return null;
  const n = numbersOf(ctx, arr, 4);
  if (!n) return null;
  const box: [number, number, number, number] = [
    Math.min(n[0]!, n[2]!),
    Math.min(n[1]!, n[3]!),
    Math.max(n[0]!, n[2]!),
    Math.max(n[1]!, n[3]!),
  ];
  return box[2] - box[0] > 0 && box[3] - box[1] > 0 ? box : null;
}

/**
 * The page as the renderer shows it: the crop box clipped to the media box,
 * else the media box, else US Letter. Object positions are measured from
 * this box's top-left, so the worker must agree with the renderer on it,
 * also for boxes that are reversed, inherited or malformed.
 */
export function viewBox(page: PDFPage): Box {
  const ctx = page.doc.context;
  const media = boxOf(ctx, inherited(page, "MediaBox")) ?? [0, 0, 612, 792];
  const crop = boxOf(ctx, inherited(page, "CropBox"));
  let b = media;
  if (crop && crop.some((v, i) => v !== media[i])) {
    const x0 = Math.max(crop[0], media[0]);
    const y0 = Math.max(crop[1], media[1]);
    const x1 = Math.min(crop[2], media[2]);
    const y1 = Math.min(crop[3], media[3]);
    if (x1 - x0 > 0 && y1 - y0 > 0) b = [x0, y0, x1, y1];
  }
  return { x: b[0], y: b[1], width: b[2] - b[0], height: b[3] - b[1] };
}

/** The page's own /Rotate (inherited too), 0 when it isn't a number. */
export function ownRotation(page: PDFPage): number {
  return numberOf(page.doc.context, inherited(page, "Rotate")) ?? 0;
}

/**
 * Removes every object the trailer can't reach. pdf-lib writes all objects
 * it holds, and a build leaves some behind (dropped annotations, replaced
 * form dictionaries); they must not carry content of pages that aren't in
 * the output into the saved file.
 */
export function dropUnreachable(doc: PDFDocument): number {
  const ctx = doc.context;
  // References are interned: one object stands for each number.
  const seen = new Set<PDFRef>();
  const stack: PDFObject[] = [];
  const { Root, Info, Encrypt } = ctx.trailerInfo;
  for (const o of [Root, Info, Encrypt]) if (o) stack.push(o);
  while (stack.length > 0) {
    const o = stack.pop()!;
    if (o instanceof PDFRef) {
      if (seen.has(o)) continue;
      seen.add(o);
      const v = ctx.lookup(o);
      if (v) stack.push(v);
    } else if (o instanceof PDFDict) {
      for (const [, v] of o.entries()) stack.push(v);
    } else if (o instanceof PDFArray) {
      for (let i = 0; i < o.size(); i++) stack.push(o.get(i));
    } else if (o instanceof PDFStream) {
      stack.push(o.dict);
    }
  }
  let dropped = 0;
  for (const [ref] of ctx.enumerateIndirectObjects()) {
    if (!seen.has(ref)) {
      ctx.delete(ref);
      dropped++;
    }
  }
  return dropped;
}
