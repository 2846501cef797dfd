// The output's catalog starts from that of the file the document-level
// entries come from, and keeps every entry of it: an entry this code
// doesn't know is copied as it is, with references to pages that aren't in
// the output left out. Rebuilt from what is in the output: the page tree,
// the form, bookmarks, named destinations, the open action, page labels and
// the structure tree (its elements and parent-tree entries of pages that
// are gone go with them).
//
// Of the other files whose pages are in the output, only attachments,
// optional-content groups and article threads join: the rest of their
// catalogs (language, viewer preferences, an XMP packet, a structure tree)
// describes a whole document of its own and has no place beside the first's.
import { PDFArray, PDFDict, PDFHexString, PDFName, PDFNull, PDFNumber, PDFObject, PDFRef, PDFStream, PDFString, type PDFContext } from "pdf-lib";

import { stringKey } from "./namedDests";
import { ExportError } from "./errors";
import type { SourcePages } from "./pageCopy";
import { arrayOf, dictOf, dictOrStreamDict, flatNameTree, nameOf, numberOf, refKey, resolve, visitTreePairs } from "./pdfObjects";

/** The source page behind each output position; null for a blank page. */
export type PlacedPage = { source: SourcePages; index: number } | null;

export interface CatalogCarry {
  /**
   * Whether the XMP packet comes along. It repeats the title, author and
   * dates, so properties the user set (or a stripped document) must not be
   * contradicted by the source's.
   */
  metadata: boolean;
  /** The other sources with pages in the output, for attachments and layers. */
  others?: readonly SourcePages[];
}

/**
 * The catalog entry where a source read without its attachments-only
 * encryption keeps that encryption and its file ID aside.
 */
export const attachmentsEncryptKey = "VnoAttachmentsEncrypt";

// Entries that are rebuilt (here or by the build) instead of copied.
const rebuiltKeys = new Set([
  "Type",
  "Pages",
  "AcroForm",
  "Outlines",
  "Dests",
  "Names",
  "OpenAction",
  "PageLabels",
  "Metadata",
  "ViewerPreferences",
  "StructTreeRoot",
  "OCProperties",
  "Threads",
  attachmentsEncryptKey,
]);
// Viewer preferences whose values are page numbers of the source.
const pageNumberPrefs = new Set(["PrintPageRange"]);

export function carryCatalog(first: SourcePages, placed: readonly PlacedPage[], carry: CatalogCarry): void {
  const ctx = first.doc.context;
  const catalog = first.doc.catalog;
  const outCatalog = first.out.catalog;
  const others = (carry.others ?? []).filter((s) => s !== first);

  for (const [key, value] of catalog.entries()) {
    if (rebuiltKeys.has(key.decodeText())) continue;
    const v = first.copy(value);
    if (v !== PDFNull) outCatalog.set(key, v);
  }
  if (carry.metadata) {
    const value = catalog.get(PDFName.of("Metadata"));
    if (resolve(ctx, value) instanceof PDFStream) outCatalog.set(PDFName.of("Metadata"), first.copy(value!));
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
  const names = outputNames(first, others);
  if (names) outCatalog.set(PDFName.of("Names"), first.out.context.register(names));
  restoreAttachmentsEncryption(first, others);
  const oc = outputOptionalContent(first, others);
  if (oc) outCatalog.set(PDFName.of("OCProperties"), first.out.context.register(oc));
  const tree = outputStructTree(first);
  if (tree) outCatalog.set(PDFName.of("StructTreeRoot"), tree);
  const threads = outputThreads([first, ...others]);
  if (threads) outCatalog.set(PDFName.of("Threads"), threads);
}

// ---- article threads -------------------------------------------------------------

// How many beads of one thread are followed; a damaged ring may not close.
const maxBeads = 10_000;

/**
 * The article threads of the sources, each a ring of the beads whose pages
 * are in the output; a bead on a page left behind is unlinked, and a thread
 * with none left goes. Every page lists its beads in its /B, in thread order.
 */
function outputThreads(sources: readonly SourcePages[]): PDFArray | null {
  const N = (k: string) => PDFName.of(k);
  const list = PDFArray.withContext(sources[0]!.out.context);
  const pageBeads = new Map<string, { page: PDFRef; beads: PDFRef[] }>();
  for (const src of sources) {
    const ctx = src.doc.context;
    const out = src.out.context;
    const threads = arrayOf(ctx, src.doc.catalog.get(N("Threads")));
    for (let t = 0; t < (threads?.size() ?? 0); t++) {
      const thread = dictOf(ctx, threads!.get(t));
      if (!thread) continue;
      const kept: { page: PDFRef; rect: PDFObject | undefined }[] = [];
      const seen = new Set<string>();
      let at = thread.get(N("F"));
      while (at instanceof PDFRef && !seen.has(refKey(at)) && seen.size < maxBeads) {
        seen.add(refKey(at));
        const bead = dictOf(ctx, at);
        if (!bead) break;
        const pg = bead.get(N("P"));
        const index = pg instanceof PDFRef ? src.pageIndex.get(refKey(pg)) : undefined;
        const page = index === undefined ? undefined : src.outRef.get(index);
        if (page) kept.push({ page, rect: bead.get(N("R")) });
        at = bead.get(N("N"));
      }
      if (kept.length === 0) continue;
      const threadRef = out.nextRef();
      const refs = kept.map(() => out.nextRef());
      kept.forEach((b, i) => {
        const bead = PDFDict.withContext(out);
        bead.set(N("Type"), N("Bead"));
        if (i === 0) bead.set(N("T"), threadRef);
        bead.set(N("N"), refs[(i + 1) % refs.length]!);
        bead.set(N("V"), refs[(i + refs.length - 1) % refs.length]!);
        bead.set(N("P"), b.page);
        const rect = b.rect === undefined ? PDFNull : src.copy(b.rect);
        if (rect !== PDFNull) bead.set(N("R"), rect);
        out.assign(refs[i]!, bead);
        const key = refKey(b.page);
        let entry = pageBeads.get(key);
        if (!entry) pageBeads.set(key, (entry = { page: b.page, beads: [] }));
        entry.beads.push(refs[i]!);
      });
      const copy = PDFDict.withContext(out);
      for (const [key, value] of thread.entries()) {
        if (key.decodeText() === "F") continue;
        const v = src.copy(value);
        if (v !== PDFNull) copy.set(key, v);
      }
      copy.set(N("F"), refs[0]!);
      out.assign(threadRef, copy);
      list.push(threadRef);
    }
  }
  const out = sources[0]!.out.context;
  for (const { page, beads } of pageBeads.values()) {
    const leaf = out.lookup(page);
    if (leaf instanceof PDFDict) leaf.set(PDFName.of("B"), out.obj(beads));
  }
  return list.size() > 0 ? list : null;
}

// ---- name trees ------------------------------------------------------------------

/**
 * The first source's name dictionary without its destinations (the build
 * writes those for the pages in the output), with every source's
 * attachments in one tree. An attachment name two files share gets a
 * number, so neither file hides the other.
 */
function outputNames(first: SourcePages, others: readonly SourcePages[]): PDFDict | null {
  const out = first.out.context;
  const dict = PDFDict.withContext(out);
  const names = dictOf(first.doc.context, first.doc.catalog.get(PDFName.of("Names")));
  for (const [key, value] of names?.entries() ?? []) {
    const k = key.decodeText();
    if (k === "Dests" || k === "EmbeddedFiles") continue;
    const v = first.copy(value);
    if (v !== PDFNull) dict.set(key, v);
  }
  const files: { key: PDFString | PDFHexString; value: PDFObject }[] = [];
  const taken = new Set<string>();
  for (const src of [first, ...others]) {
    const root = embeddedFilesRoot(src);
    if (!root) continue;
    visitTreePairs(src.doc.context, root, "Names", (key, value) => {
      if (!(key instanceof PDFString || key instanceof PDFHexString)) return;
      const copied = src.copy(value);
      if (copied === PDFNull) return;
      let name = key.clone();
      if (taken.has(stringKey(name))) {
        const text = key.decodeText();
        let n = 2;
        while (taken.has(stringKey(PDFHexString.fromText(`${text} (${n})`)))) n++;
        name = PDFHexString.fromText(`${text} (${n})`);
      }
      taken.add(stringKey(name));
      files.push({ key: name, value: copied });
    });
  }
  if (files.length > 0) {
    dict.set(PDFName.of("EmbeddedFiles"), flatNameTree(out, files));
  }
  return dict.entries().length > 0 ? dict : null;
}

function embeddedFilesRoot(src: SourcePages): PDFDict | undefined {
  const ctx = src.doc.context;
  return dictOf(ctx, dictOf(ctx, src.doc.catalog.get(PDFName.of("Names")))?.get(PDFName.of("EmbeddedFiles")));
}

function attachmentCount(src: SourcePages): number {
  const root = embeddedFilesRoot(src);
  let n = 0;
  if (root) visitTreePairs(src.doc.context, root, "Names", () => void n++);
  return n;
}

/**
 * Attachments still encrypted as their file had them are readable only under
 * that file's encryption, so the output takes it back. One file's key can't
 * cover another file's plain attachments, so the two don't go together.
 */
function restoreAttachmentsEncryption(first: SourcePages, others: readonly SourcePages[]): void {
  const withFiles = [first, ...others].filter((src) => attachmentCount(src) > 0);
  const locked = withFiles.find((src) => dictOf(src.doc.context, src.doc.catalog.get(PDFName.of(attachmentsEncryptKey))));
  if (!locked) return;
  if (withFiles.length > 1) {
    throw new ExportError(
      "One of these files keeps its attachments under a password of their own, so they can't be saved in one file with other attachments.",
    );
  }
  const kept = dictOf(locked.doc.context, locked.doc.catalog.get(PDFName.of(attachmentsEncryptKey)))!;
  const trailer = locked.out.context.trailerInfo;
  trailer.Encrypt = locked.copy(kept.get(PDFName.of("Encrypt"))!);
  const id = kept.get(PDFName.of("ID"));
  if (id) trailer.ID = locked.copy(id);
}

// ---- optional content ------------------------------------------------------------

/**
 * The first source's optional-content properties, with the groups of the
 * other sources added to its group list and to its default configuration
 * as each source had them on or off. Without them a viewer shows every
 * layer, also those the file keeps hidden.
 */
function outputOptionalContent(first: SourcePages, others: readonly SourcePages[]): PDFDict | null {
  const out = first.out.context;
  let merged: PDFDict | null = null;
  for (const src of [first, ...others]) {
    const value = src.doc.catalog.get(PDFName.of("OCProperties"));
    if (!dictOf(src.doc.context, value)) continue;
    const props = dictOf(out, src.copy(value!));
    const groups = props && arrayOf(out, props.get(PDFName.of("OCGs")));
    if (!props || !groups) continue;
    if (!merged) {
      merged = props.clone(out) as PDFDict;
      continue;
    }
    addOptionalContent(out, merged, props, groups);
  }
  return merged;
}

function ownArray(ctx: PDFContext, dict: PDFDict, key: string): PDFArray {
  const name = PDFName.of(key);
  const existing = arrayOf(ctx, dict.get(name));
  const own = existing ? (existing.clone(ctx) as PDFArray) : PDFArray.withContext(ctx);
  dict.set(name, own);
  return own;
}

function addOptionalContent(ctx: PDFContext, into: PDFDict, props: PDFDict, groups: PDFArray): void {
  const allGroups = ownArray(ctx, into, "OCGs");
  for (let i = 0; i < groups.size(); i++) allGroups.push(groups.get(i));
  let base = dictOf(ctx, into.get(PDFName.of("D")));
  if (!base) {
    base = PDFDict.withContext(ctx);
    into.set(PDFName.of("D"), base);
  } else if (into.get(PDFName.of("D")) instanceof PDFRef) {
    base = base.clone(ctx) as PDFDict;
    into.set(PDFName.of("D"), base);
  }
  const theirs = dictOf(ctx, props.get(PDFName.of("D")));
  const listed = (key: string) => {
    const arr = theirs && arrayOf(ctx, theirs.get(PDFName.of(key)));
    return new Set(arr ? arr.asArray().map((g) => g.toString()) : []);
  };
  const theirOff = nameOf(ctx, theirs?.get(PDFName.of("BaseState"))) === "OFF";
  const ourOff = nameOf(ctx, base.get(PDFName.of("BaseState"))) === "OFF";
  const on = listed("ON");
  const off = listed("OFF");
  // Each group keeps the state its own file gave it under our base state.
  const visible = (g: PDFObject) => (theirOff ? on.has(g.toString()) : !off.has(g.toString()));
  for (let i = 0; i < groups.size(); i++) {
    const g = groups.get(i);
    if (visible(g) && ourOff) ownArray(ctx, base, "ON").push(g);
    if (!visible(g) && !ourOff) ownArray(ctx, base, "OFF").push(g);
  }
  for (const key of ["Order", "RBGroups", "Locked"]) {
    const arr = theirs && arrayOf(ctx, theirs.get(PDFName.of(key)));
    if (!arr || arr.size() === 0) continue;
    const own = ownArray(ctx, base, key);
    for (let i = 0; i < arr.size(); i++) own.push(arr.get(i));
  }
}

// ---- the structure tree ----------------------------------------------------------

// How deep a structure tree is followed; damaged files may loop.
const maxStructDepth = 256;

/**
 * The structure tree without the elements whose content is all on pages
 * that aren't in the output. Marked-content and object references of kept
 * pages keep their element; the pages' /StructParents travel with them.
 */
function outputStructTree(src: SourcePages): PDFObject | null {
  const ctx = src.doc.context;
  const value = src.doc.catalog.get(PDFName.of("StructTreeRoot"));
  const root = dictOf(ctx, value);
  if (!root) return null;
  const dropped = new Set<string>();
  const seen = new Set<string>();
  const pageKept = (pg: PDFObject | undefined): boolean | undefined => {
    if (!(pg instanceof PDFRef)) return undefined;
    const index = src.pageIndex.get(refKey(pg));
    return index === undefined ? false : src.outRef.has(index);
  };
  // Whether anything of the element reaches the output.
  const visit = (ref: PDFObject, inheritedPg: PDFObject | undefined, depth: number): boolean => {
    if (depth > maxStructDepth) return true;
    if (ref instanceof PDFRef) {
      const key = refKey(ref);
      if (seen.has(key)) return !dropped.has(key);
      seen.add(key);
    }
    const node = resolve(ctx, ref);
    if (node instanceof PDFNumber) return pageKept(inheritedPg) ?? true;
    const dict = dictOrStreamDict(ctx, node);
    if (!dict) return true;
    const type = nameOf(ctx, dict.get(PDFName.of("Type")));
    const pg = dict.get(PDFName.of("Pg")) ?? inheritedPg;
    let live: boolean;
    if (type === "MCR") live = pageKept(pg) ?? true;
    else if (type === "OBJR") {
      const obj = dict.get(PDFName.of("Obj"));
      live = (pageKept(pg) ?? true) && !(obj instanceof PDFRef && src.isDroppedAnnot(obj));
    } else {
      const kids = dict.get(PDFName.of("K"));
      const list = arrayOf(ctx, kids);
      const items = list ? list.asArray() : kids !== undefined ? [kids] : [];
      let any = items.length === 0 ? (pageKept(dict.get(PDFName.of("Pg"))) ?? true) : false;
      for (const item of items) if (visit(item, pg, depth + 1)) any = true;
      live = any;
    }
    if (!live && ref instanceof PDFRef) dropped.add(refKey(ref));
    return live;
  };
  const top = root.get(PDFName.of("K"));
  const tops = arrayOf(ctx, top);
  for (const item of tops ? tops.asArray() : top !== undefined ? [top] : []) visit(item, undefined, 0);
  src.dropRefs(dropped);
  const copy = src.copy(value!);
  return copy === PDFNull ? null : copy;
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
