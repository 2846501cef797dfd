// Document-level entries of the source a build keeps its properties from:
// the XMP packet, the language, how a viewer opens the file and the page
// labels. Without them a save without a single change would quietly drop
// what the user never touched.
//
// Left out on purpose, because they can't follow a page copy consistently:
// the structure tree (its parent tree is keyed by the content of every
// source page and points at pages that may be gone or reordered), article
// threads (their beads point at source pages), document-level scripts and
// additional actions (they may name pages by number), and any open action
// other than a jump to a page that is in the output.
import { PDFArray, PDFDict, PDFHexString, PDFName, PDFNumber, PDFObject, PDFStream, PDFString, type PDFContext } from "pdf-lib";

import type { SourcePages } from "./pageCopy";
import { dictOf, nameOf, numberOf, resolve, visitTreePairs } from "./pdfObjects";

/** The source page behind each output position; null for a blank page. */
export type PlacedPage = { source: SourcePages; index: number } | null;

export interface CatalogCarry {
  /**
   * Whether the XMP packet comes along. It repeats the title, author and
   * dates, so properties the user set (or a stripped document) must not be
   * contradicted by the source's.
   */
  metadata: boolean;
}

// Entries a viewer reads as they are; none of them names a page.
const plainKeys = ["Lang", "PageLayout", "PageMode", "MarkInfo"];
// Viewer preferences whose values are page numbers of the source.
const pageNumberPrefs = new Set(["PrintPageRange"]);

export function carryCatalog(first: SourcePages, placed: readonly PlacedPage[], carry: CatalogCarry): void {
  const ctx = first.doc.context;
  const catalog = first.doc.catalog;
  const outCatalog = first.out.catalog;

  if (carry.metadata) {
    const value = catalog.get(PDFName.of("Metadata"));
    if (resolve(ctx, value) instanceof PDFStream) outCatalog.set(PDFName.of("Metadata"), first.copy(value!));
  }
  for (const key of plainKeys) {
    const value = catalog.get(PDFName.of(key));
    if (value !== undefined) outCatalog.set(PDFName.of(key), first.copy(value));
  }
  const prefs = dictOf(ctx, catalog.get(PDFName.of("ViewerPreferences")));
  if (prefs) {
    const copy = PDFDict.withContext(first.out.context);
    for (const [key, value] of prefs.entries()) {
      if (!pageNumberPrefs.has(key.decodeText())) copy.set(key, first.copy(value));
    }
    outCatalog.set(PDFName.of("ViewerPreferences"), copy);
  }
  const open = openDestination(first, catalog.get(PDFName.of("OpenAction")));
  if (open) outCatalog.set(PDFName.of("OpenAction"), open);
  const labels = outputPageLabels(first.out.context, placed);
  if (labels) outCatalog.set(PDFName.of("PageLabels"), first.out.context.register(labels));
}

// An open action that jumps to a page, pointed at that page's copy: as a
// destination when it was one, as a plain GoTo action when it was an action.
function openDestination(src: SourcePages, value: PDFObject | undefined): PDFObject | null {
  const ctx = src.doc.context;
  const v = resolve(ctx, value);
  if (v instanceof PDFArray || v instanceof PDFName || v instanceof PDFString || v instanceof PDFHexString) {
    return src.outputDest(v);
  }
  if (v instanceof PDFDict && nameOf(ctx, v.get(PDFName.of("S"))) === "GoTo") {
    const dest = src.outputDest(v.get(PDFName.of("D")));
    if (!dest) return null;
    const action = PDFDict.withContext(src.out.context);
    action.set(PDFName.of("S"), PDFName.of("GoTo"));
    action.set(PDFName.of("D"), dest);
    return action;
  }
  return null;
}

// ---- page labels -----------------------------------------------------------------

/** One page's label: style name (none: the prefix alone), prefix, number. */
interface Label {
  style?: string;
  prefix?: PDFString | PDFHexString;
  value: number;
}

interface LabelRange {
  start: number;
  style?: string;
  prefix?: PDFString | PDFHexString;
  first: number;
}

/** The ranges of a document's /PageLabels number tree, by start; null when it has none. */
function pageLabelRanges(src: SourcePages): LabelRange[] | null {
  const ctx = src.doc.context;
  const root = dictOf(ctx, src.doc.catalog.get(PDFName.of("PageLabels")));
  if (!root) return null;
  const byStart = new Map<number, LabelRange>();
  visitTreePairs(ctx, root, "Nums", (key, value) => {
    const start = numberOf(ctx, key);
    const dict = dictOf(ctx, value);
    if (start === undefined || !Number.isInteger(start) || start < 0 || !dict || byStart.has(start)) return;
    const prefix = resolve(ctx, dict.get(PDFName.of("P")));
    const first = numberOf(ctx, dict.get(PDFName.of("St")));
    byStart.set(start, {
      start,
      style: nameOf(ctx, dict.get(PDFName.of("S"))),
      prefix: prefix instanceof PDFString || prefix instanceof PDFHexString ? prefix : undefined,
      first: first !== undefined && Number.isInteger(first) ? first : 1,
    });
  });
  return [...byStart.values()].sort((a, b) => a.start - b.start);
}

function labelIn(ranges: readonly LabelRange[], index: number): Label | undefined {
  let range: LabelRange | undefined;
  for (const r of ranges) {
    if (r.start > index) break;
    range = r;
  }
  if (!range) return undefined;
  return { style: range.style, prefix: range.prefix, value: range.first + (index - range.start) };
}

function samePrefix(a: Label["prefix"], b: Label["prefix"]): boolean {
  if (!a || !b) return !a && !b;
  const x = a.asBytes();
  const y = b.asBytes();
  return x.length === y.length && x.every((v, i) => v === y[i]);
}

// Whether `next` is what the range of `prev` gives the page after it.
function continues(prev: Label, next: Label): boolean {
  if (prev.style !== next.style || !samePrefix(prev.prefix, next.prefix)) return false;
  return next.style === undefined || next.value === prev.value + 1;
}

/**
 * A /PageLabels tree that gives every output page the label its page had in
 * its source. A page without one (a blank page, a page of a source without
 * labels) is numbered by its place in the output, as a viewer numbers the
 * pages of a file without labels. Null when no source page had a label.
 */
export function outputPageLabels(out: PDFContext, placed: readonly PlacedPage[]): PDFDict | null {
  const ranges = new Map<SourcePages, LabelRange[] | null>();
  const labels: Label[] = [];
  let labelled = false;
  placed.forEach((p, i) => {
    let label: Label | undefined;
    if (p) {
      if (!ranges.has(p.source)) ranges.set(p.source, pageLabelRanges(p.source));
      const r = ranges.get(p.source);
      if (r) label = labelIn(r, p.index);
    }
    if (label) labelled = true;
    labels.push(label ?? { style: "D", value: i + 1 });
  });
  if (!labelled) return null;
  const nums = PDFArray.withContext(out);
  labels.forEach((label, i) => {
    if (i > 0 && continues(labels[i - 1]!, label)) return;
    const dict = PDFDict.withContext(out);
    if (label.style !== undefined) dict.set(PDFName.of("S"), PDFName.of(label.style));
    if (label.prefix) dict.set(PDFName.of("P"), label.prefix.clone());
    if (label.style !== undefined && label.value !== 1) dict.set(PDFName.of("St"), PDFNumber.of(label.value));
    nums.push(PDFNumber.of(i));
    nums.push(dict);
  });
  const root = PDFDict.withContext(out);
  root.set(PDFName.of("Nums"), nums);
  return root;
}
