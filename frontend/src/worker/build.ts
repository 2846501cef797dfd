// Turning an export job into PDF bytes, and the merge, split, count and
// encryption questions the tools ask. Plain functions on pdf-lib documents.
import { PDFCatalog, PDFDict, PDFDocument, PDFHexString, PDFName, PDFNull, PDFNumber, PDFObject, PDFPage, type PDFPageLeaf, PDFRef, PDFString, ParseSpeeds, degrees } from "pdf-lib";

import { hasDecorations } from "../model/layout";
import { normalizeRotation, type PageRef, type FormValue } from "../model/model";
import type { DocumentMeta } from "../model/records";
import type { ExportFile, ExportJob, ExportSource } from "../model/exportMessages";
import { flattenAnnotations } from "./annotations";
import { makeBuildContext } from "./buildContext";
import { attachmentsEncryptKey, carryCatalog, type PlacedPage } from "./catalog";
import { drawDecorations } from "./decorations";
import { DamagedSourceError, EncryptedSourceError, ExportError, FileNotHeldError, readFailure, unreadableText } from "./errors";
import { fillForm, mergeAcroForms, type FormPair } from "./forms";
import { drawOcrLayer } from "./invisibleText";
import { mayBeEncrypted } from "../model/pdfSyntax";
import { carryNamedDests, carryOutlines } from "./outline";
import { drawOverlays } from "./overlays";
import { SourcePages } from "./pageCopy";
import { mendPageTree, pageTreeWasCut } from "./pageTree";
import { dictOf, dropUnreachable, ownRotation, resolve, viewBox } from "./pdfObjects";
import { drawTextEdits } from "./textEdits";
import { pageFontLook, type FontLook } from "./fontFacts";
import { writePdf } from "./writer";

export const producerName = "Vornelo PDF";

// A page redacted again is rebuilt from a rebuilt page; the chain back to
// the original file is short, and a loop must not hang the build.
const maxRebuildChain = 16;

// The reader pauses for a timer tick every 100 objects unless told not to;
// in a worker a tick is clamped to 4 ms, which for a long document adds up
// to much of its read, and nothing in the worker waits on those pauses.
function loadOptions() {
  return { ignoreEncryption: true, updateMetadata: false, parseSpeed: ParseSpeeds.Fastest } as const;
}

// pdf-lib would read a text as base64; only bytes are a PDF here.
function pdfBytes(bytes: unknown): Uint8Array | ArrayBuffer {
  if (bytes instanceof Uint8Array || bytes instanceof ArrayBuffer) return bytes;
  throw new Error("expected PDF bytes");
}

async function loadPdf(bytes: unknown): Promise<PDFDocument> {
  const doc = await PDFDocument.load(pdfBytes(bytes), loadOptions());
  mendPageTree(doc);
  return doc;
}

// What the reader takes for a document without failing later: a catalog it
// knows as one, and at least one page (a file the viewer shows has one).
function checkReadable(doc: PDFDocument): void {
  if (!(doc.catalog instanceof PDFCatalog)) throw new Error("its catalog can't be found");
  let count: number;
  try {
    count = doc.getPageCount();
  } catch {
    count = 0;
  }
  if (count === 0) throw new Error("none of its pages can be found");
}

export async function loadSourceDoc(source: Pick<ExportSource, "name" | "bytes">): Promise<PDFDocument> {
  let doc: PDFDocument;
  try {
    doc = await loadPdf(source.bytes);
    if (!doc.isEncrypted) checkReadable(doc);
  } catch (err) {
    throw readFailure(source.name, err);
  }
  if (doc.isEncrypted) throw new EncryptedSourceError(source.name);
  return doc;
}

// A source a save can't read goes back to the page for the host's repair;
// once repaired, it is refused with a sentence of its own.
function damaged(sources: readonly ExportSource[]): Error {
  const open = sources.filter((s) => !s.repaired);
  if (open.length > 0) return new DamagedSourceError(open);
  return new ExportError(sources.map((s) => unreadableText(s.name)).join(" "));
}

async function loadForSave(source: ExportSource, repairable: boolean): Promise<PDFDocument> {
  if (!repairable) return loadSourceDoc(source);
  try {
    return await loadSourceDoc(source);
  } catch (err) {
    if (err instanceof EncryptedSourceError) throw err;
    throw damaged([source]);
  }
}

// The file whose fonts the page asked about last: the runs of a page are
// opened one after another, each asking about its own font. The page names
// each file by a number and sends its bytes only when this doesn't hold it.
let lookedAt: { file: number; doc: Promise<PDFDocument> } | null = null;

/**
 * What the named font of a source's page says of its look; null when the
 * page has no such font. Without `bytes`, the file is the one held from an
 * earlier request, and a FileNotHeldError asks the page for its bytes.
 */
export async function sourceFontLook(file: number, bytes: Uint8Array | undefined, page: number, font: string): Promise<FontLook | null> {
  if (bytes !== undefined) {
    const doc = loadPdf(bytes);
    lookedAt = { file, doc };
    doc.catch(() => {
      if (lookedAt?.doc === doc) lookedAt = null;
    });
  } else if (lookedAt?.file !== file) {
    throw new FileNotHeldError();
  }
  const doc = await lookedAt!.doc;
  if (doc.isEncrypted || !Number.isInteger(page) || page < 0 || page >= doc.getPageCount()) return null;
  return pageFontLook(doc.getPage(page), font);
}

export async function countPdfPages(bytes: Uint8Array, name = "file"): Promise<number> {
  try {
    const doc = await loadPdf(bytes);
    return doc.getPageCount();
  } catch (err) {
    throw readFailure(name || "file", err);
  }
}

export async function isEncryptedPdf(bytes: Uint8Array): Promise<boolean> {
  if (!mayBeEncrypted(pdfBytes(bytes))) return false;
  try {
    const doc = await PDFDocument.load(pdfBytes(bytes), loadOptions());
    return doc.isEncrypted;
  } catch {
    return false;
  }
}

// A crypt filter that leaves its data as it is: the name Identity, or a
// filter of the file's own whose method is None.
function plainFilter(ctx: PDFDocument["context"], encrypt: PDFDict, key: "StmF" | "StrF"): boolean {
  const name = encrypt.get(PDFName.of(key));
  if (name === undefined) return true;
  if (!(name instanceof PDFName)) return false;
  if (name.decodeText() === "Identity") return true;
  const filter = dictOf(ctx, dictOf(ctx, encrypt.get(PDFName.of("CF")))?.get(name));
  const method = filter?.get(PDFName.of("CFM"));
  return method instanceof PDFName && method.decodeText() === "None";
}

/**
 * For a file whose encryption leaves its strings and page streams plain (it
 * guards only the attachments, as other readers take it), the same file
 * without its Encrypt entry; null for any other file. The attachments keep
 * their bytes as they are, still encrypted, so the encryption and the file's
 * ID are kept aside in the catalog: a save puts them back, or the attachments
 * would be left as bytes nobody can read.
 */
export async function withoutPlainEncryption(bytes: Uint8Array): Promise<Uint8Array | null> {
  let doc: PDFDocument;
  try {
    doc = await PDFDocument.load(pdfBytes(bytes), loadOptions());
  } catch {
    return null;
  }
  const ctx = doc.context;
  const ref = ctx.trailerInfo.Encrypt;
  const encrypt = dictOf(ctx, ref);
  if (!encrypt) return null;
  const filter = encrypt.get(PDFName.of("Filter"));
  const version = encrypt.get(PDFName.of("V"));
  if (!(filter instanceof PDFName) || filter.decodeText() !== "Standard") return null;
  // Before version 4 every string and stream is encrypted.
  if (!(version instanceof PDFNumber) || (version.asNumber() !== 4 && version.asNumber() !== 5)) return null;
  if (!plainFilter(ctx, encrypt, "StmF") || !plainFilter(ctx, encrypt, "StrF")) return null;
  const kept = ctx.obj({});
  kept.set(PDFName.of("Encrypt"), ref instanceof PDFRef ? ref : ctx.register(encrypt));
  if (ctx.trailerInfo.ID) kept.set(PDFName.of("ID"), ctx.trailerInfo.ID as PDFObject);
  doc.catalog.set(PDFName.of(attachmentsEncryptKey), kept);
  ctx.trailerInfo.Encrypt = undefined;
  return doc.save({ useObjectStreams: false, addDefaultPage: false, updateFieldAppearances: false });
}

function blank(text: string | undefined): boolean {
  return typeof text !== "string" || text.trim() === "";
}

function writeMeta(out: PDFDocument, meta: DocumentMeta, jobTitle: string | undefined): void {
  // A stripped document falls back to no title at all, yet a title the user
  // typed afterwards is theirs to keep.
  const title = !blank(meta.title) ? meta.title!.trim() : meta.strip ? "" : (jobTitle ?? "");
  if (title !== "") out.setTitle(title);
  if (!blank(meta.author)) out.setAuthor(meta.author!.trim());
  if (!blank(meta.subject)) out.setSubject(meta.subject!.trim());
  if (!blank(meta.keywords)) {
    const words = meta.keywords!.split(/[,;]/).map((k) => k.trim()).filter((k) => k !== "");
    if (words.length > 0) out.setKeywords(words);
  }
  out.setProducer(producerName);
  out.setCreator(blank(meta.creator) ? producerName : meta.creator!.trim());
}

// The information dictionary starts from the source's and keeps every entry
// of it (company, trapping, the dates of the programs before us); the build
// owns only who wrote the file last and when.
const ownedInfoKeys = new Set(["Producer", "ModDate"]);
// The entries the properties dialog edits: with properties from the user,
// these are theirs alone.
const dialogInfoKeys = new Set(["Title", "Author", "Subject", "Keywords", "Creator"]);

function carrySourceInfo(out: PDFDocument, src: SourcePages, jobTitle: string | undefined, fromUser: boolean): void {
  const srcCtx = src.doc.context;
  const info = dictOf(srcCtx, srcCtx.trailerInfo.Info);
  const outInfo = dictOf(out.context, out.context.trailerInfo.Info);
  const carried = new Set<string>();
  if (info && outInfo) {
    for (const [key, value] of info.entries()) {
      const k = key.decodeText();
      if (ownedInfoKeys.has(k) || (fromUser && dialogInfoKeys.has(k))) continue;
      if (k === "Title") {
        const v = resolve(srcCtx, value);
        if (!(v instanceof PDFString || v instanceof PDFHexString) || v.decodeText().trim() === "") continue;
      }
      const v = src.copy(value);
      if (v === PDFNull) continue;
      outInfo.set(key, v);
      carried.add(k);
    }
  }
  if (fromUser) return;
  if (!carried.has("Title") && !blank(jobTitle)) out.setTitle(jobTitle!.trim());
  out.setProducer(producerName);
  if (!carried.has("Creator")) out.setCreator(producerName);
}

function formPairs(values: Record<string, FormValue> | undefined): Map<string, FormPair[]> {
  const bySource = new Map<string, FormPair[]>();
  for (const [key, value] of Object.entries(values ?? {})) {
    const at = key.indexOf("::");
    if (at < 0) continue;
    const id = key.slice(0, at);
    let list = bySource.get(id);
    if (!list) bySource.set(id, (list = []));
    list.push([key.slice(at + 2), value]);
  }
  return bySource;
}

interface BuildOptions {
  /** Merge and split name no properties of their own: the output has none. */
  keepSourceInfo?: boolean;
  /** Sources already read, by id: a split reads its source once for all its parts. */
  loaded?: ReadonlyMap<string, PDFDocument>;
  /** A source the reader can't take is handed back for a repair (a save's build). */
  repairable?: boolean;
  /** Set while the build draws the job's own objects, whose failures are not the sources'. */
  drawing?: { now: boolean };
  /** Told the share of the pages built (0 to 1) now and then. */
  onProgress?: (done: number) => void;
}

// How often a long build says how far it is.
const progressEveryMs = 1_000;

// What the library's own addPage keeps besides the tree, which it can't be
// told of from outside: the page objects it hands out and its page count.
interface PageBook {
  pageMap: Map<PDFPageLeaf, PDFPage>;
  pageCache: { invalidate(): void };
  pageCount: number | undefined;
}

/**
 * Puts the page at the end of the output's page tree. The library's addPage
 * looks up every page already in the tree to find the end, which makes a
 * long document's build grow with the square of its pages; the output's
 * tree is one flat node, so its end is known.
 */
function appendPage(out: PDFDocument, page: PDFPage): void {
  const count = out.getPageCount();
  const rootRef = out.catalog.get(PDFName.of("Pages"));
  if (!(rootRef instanceof PDFRef)) {
    out.addPage(page);
    return;
  }
  out.catalog.Pages().pushLeafNode(page.ref);
  page.node.setParent(rootRef);
  const book = out as unknown as PageBook;
  book.pageMap.set(page.node, page);
  book.pageCache.invalidate();
  book.pageCount = count + 1;
}

/**
 * A save's build. A source the reader fails on, as it is read or later on
 * (a reader's internals met a shape they didn't expect), is handed back
 * for the host's repair; the reader's own words never reach the user.
 */
export async function buildPdf(job: ExportJob, extra: Pick<BuildOptions, "onProgress"> = {}): Promise<Uint8Array> {
  const drawing = { now: false };
  try {
    return await assemble(job, { ...extra, repairable: true, drawing });
  } catch (err) {
    if (err instanceof ExportError || err instanceof EncryptedSourceError || err instanceof DamagedSourceError) throw err;
    if (drawing.now || (job.sources ?? []).length === 0) throw err;
    console.warn("[build] the reader failed on a source:", err);
    throw damaged(job.sources ?? []);
  }
}

async function assemble(job: ExportJob, options: BuildOptions = {}): Promise<Uint8Array> {
  const pages: PageRef[] = job.pages ?? [];
  if (pages.length === 0) throw new ExportError("A PDF needs at least one page.");
  const out = await PDFDocument.create();

  const pairs = formPairs(job.formValues);
  const positions = new Map<string, number[]>();
  pages.forEach((p, i) => {
    if (p.kind !== "src") return;
    let list = positions.get(p.srcId);
    if (!list) positions.set(p.srcId, (list = []));
    list.push(i);
  });

  const sourceById = new Map((job.sources ?? []).map((s) => [s.id, s]));
  // A rebuilt page (a redacted one) takes its original's place: its output
  // page is reserved before any copy, so the bookmarks and links of the
  // file it was rebuilt from can lead there.
  const reserved = new Map<string, Map<number, PDFRef>>();
  const reserve = (srcId: string, index: number, ref: PDFRef) => {
    let map = reserved.get(srcId);
    if (!map) reserved.set(srcId, (map = new Map()));
    if (!map.has(index)) map.set(index, ref);
  };
  for (const [srcId, at] of positions) {
    if (!sourceById.get(srcId)?.rebuiltFrom) continue;
    for (const i of at) {
      const index = (pages[i] as Extract<PageRef, { kind: "src" }>).srcIndex;
      if (reserved.get(srcId)?.has(index)) continue;
      const ref = out.context.nextRef();
      reserve(srcId, index, ref);
      let from = sourceById.get(srcId)!.rebuiltFrom;
      for (let step = 0; from && step < maxRebuildChain; step++) {
        reserve(from.srcId, from.srcIndex, ref);
        from = sourceById.get(from.srcId)?.rebuiltFrom;
      }
    }
  }

  const kept: SourcePages[] = [];
  const changedForms = new Set<SourcePages>();
  const bySource = new Map<string, SourcePages>();
  const copies = new Map<number, { source: SourcePages; index: number }>();
  for (const [srcId, at] of positions) {
    const source = sourceById.get(srcId);
    if (!source) throw new ExportError("A page refers to a missing source document.");
    const doc = options.loaded?.get(srcId) ?? (await loadForSave(source, !!options.repairable));
    // Reading a long source is much of a long build: say it is done.
    options.onProgress?.(0);
    const values = pairs.get(srcId) ?? [];
    const valuesChanged = values.length > 0 || job.flattenForms ? await fillForm(doc, values, !!job.flattenForms, job.fonts) : false;
    // Appearance fonts are written out only on a flush; the copy reads them.
    await doc.flush();
    const count = doc.getPageCount();
    for (const i of at) {
      const idx = (pages[i] as Extract<PageRef, { kind: "src" }>).srcIndex;
      if (Number.isInteger(idx) && idx >= count && pageTreeWasCut(doc)) {
        throw new ExportError(
          `Page ${idx + 1} of "${source.name}" can't be read: the file's list of pages loops back on itself. Delete that page to save the others.`,
        );
      }
      if (!Number.isInteger(idx) || idx < 0 || idx >= count) {
        throw new ExportError(`"${source.name}" has no page ${Number(idx) + 1}.`);
      }
    }
    const used = at.map((i) => (pages[i] as Extract<PageRef, { kind: "src" }>).srcIndex);
    const sp = new SourcePages(doc, out, used, reserved.get(srcId));
    kept.push(sp);
    if (valuesChanged) changedForms.add(sp);
    bySource.set(srcId, sp);
    at.forEach((i, k) => copies.set(i, { source: sp, index: used[k]! }));
  }
  // The files rebuilt pages came from, also when none of their own pages
  // is left: they, not the rebuilt page, hold the document's properties.
  for (const [srcId, map] of reserved) {
    const source = sourceById.get(srcId);
    if (bySource.has(srcId) || !source) continue;
    const doc = await loadForSave(source, !!options.repairable);
    bySource.set(srcId, new SourcePages(doc, out, [], map));
  }
  // The documents whose document-level entries the output takes, in the
  // order of their first page; the first of them supplies its properties.
  const documents: SourcePages[] = [];
  for (const srcId of positions.keys()) {
    let id: string | undefined = srcId;
    for (let step = 0; id && sourceById.get(id)?.rebuiltFrom && step < maxRebuildChain; step++) {
      id = sourceById.get(id)!.rebuiltFrom!.srcId;
    }
    const sp = id !== undefined && !sourceById.get(id)?.rebuiltFrom ? bySource.get(id) : undefined;
    if (sp && !documents.includes(sp)) documents.push(sp);
  }

  if (job.meta) {
    writeMeta(out, job.meta, job.title);
    // A strip leaves nothing of the source's behind.
    if (!job.meta.strip && options.keepSourceInfo !== false && documents.length > 0) carrySourceInfo(out, documents[0]!, job.title, true);
  } else if (options.keepSourceInfo === false || documents.length === 0) writeMeta(out, {}, options.keepSourceInfo === false ? undefined : job.title);
  else carrySourceInfo(out, documents[0]!, job.title, false);
  const ctx = makeBuildContext(out, job.fonts);
  // The job's own drawing: a failure in it stays marked as not the sources'.
  const drawOwn = async (draw: () => Promise<void>) => {
    if (options.drawing) options.drawing.now = true;
    await draw();
    if (options.drawing) options.drawing.now = false;
  };
  const total = pages.length;
  let told = Date.now();
  for (let i = 0; i < pages.length; i++) {
    const p = pages[i]!;
    if (options.onProgress && Date.now() - told >= progressEveryMs) {
      told = Date.now();
      options.onProgress(i / total);
    }
    let page: PDFPage;
    if (p.kind === "src") {
      const { source, index } = copies.get(i)!;
      const { ref, leaf } = source.copyPage(index);
      page = PDFPage.of(leaf, ref, out);
      appendPage(out, page);
      page.setRotation(degrees(normalizeRotation(ownRotation(page) + (p.rotation || 0))));
    } else {
      page = PDFPage.create(out);
      page.setSize(p.width, p.height);
      appendPage(out, page);
      page.setRotation(degrees(normalizeRotation(p.rotation || 0)));
    }
    const B = viewBox(page);
    if (job.flattenAnnots && p.kind === "src") flattenAnnotations(out, page);
    await drawOwn(async () => {
      await drawTextEdits(ctx, page, job.textEdits?.[p.key], job.fontLog);
      await drawOverlays(ctx, page, job.overlays?.[p.key]);
      await drawOcrLayer(out, page, job.ocrText?.[p.key]);
    });
    if (p.crop) {
      const c = p.crop;
      const x = B.x + c.x;
      const y = B.y + B.height - (c.y + c.height);
      page.setMediaBox(x, y, c.width, c.height);
      page.setCropBox(x, y, c.width, c.height);
    }
    if (job.decorations && hasDecorations(job.decorations)) {
      const decorations = job.decorations;
      await drawOwn(() =>
        drawDecorations(ctx, page, decorations, {
          index: i,
          total,
          filename: job.fileName ?? job.title ?? "",
          date: job.dateText ?? "",
        }),
      );
    }
  }
  if (!job.flattenForms) mergeAcroForms(out, kept, changedForms);
  if (documents.length > 0) {
    const placed: PlacedPage[] = pages.map((_, i) => copies.get(i) ?? null);
    // Properties the user set, or stripped, win over the source's XMP
    // packet; merged and split files name no properties of their own.
    carryCatalog(documents[0]!, placed, {
      metadata: !job.meta && options.keepSourceInfo !== false,
      others: documents.slice(1),
    });
  }
  carryOutlines(out, documents);
  carryNamedDests(out, documents);
  // Writing embeds the job's fonts: a failure there is not a source's.
  if (options.drawing) options.drawing.now = true;
  await out.flush();
  dropUnreachable(out);
  // An encryption dictionary may not sit in an object stream.
  if (out.context.trailerInfo.Encrypt) return out.save({ useObjectStreams: false });
  return writePdf(out);
}

export async function mergePdfs(files: readonly ExportFile[]): Promise<Uint8Array> {
  const sources: ExportSource[] = [];
  const pages: PageRef[] = [];
  for (let f = 0; f < files.length; f++) {
    const file = files[f]!;
    const id = `m${f}`;
    const count = await countPdfPages(file.bytes, file.name);
    sources.push({ id, name: file.name, bytes: file.bytes });
    for (let i = 0; i < count; i++) pages.push({ kind: "src", key: `${id}-${i}`, srcId: id, srcIndex: i, rotation: 0 });
  }
  return assemble({ sources, pages }, { keepSourceInfo: false });
}

/** A source read once, from which the parts of a split are built one by one. */
export class SplitSource {
  private readonly loaded: ReadonlyMap<string, PDFDocument>;

  private constructor(
    private readonly bytes: Uint8Array,
    private readonly name: string,
    doc: PDFDocument,
  ) {
    this.loaded = new Map([["s", doc]]);
  }

  static async open(bytes: Uint8Array, name: string): Promise<SplitSource> {
    return new SplitSource(bytes, name, await loadSourceDoc({ name, bytes }));
  }

  get pageCount(): number {
    return this.loaded.get("s")!.getPageCount();
  }

  part(group: readonly number[]): Promise<Uint8Array> {
    const pages: PageRef[] = (group ?? []).map((index) => ({
      kind: "src",
      key: `p${index}`,
      srcId: "s",
      srcIndex: index,
      rotation: 0,
    }));
    return assemble({ sources: [{ id: "s", name: this.name, bytes: this.bytes }], pages }, { keepSourceInfo: false, loaded: this.loaded });
  }
}

export async function splitPdf(bytes: Uint8Array, name: string, groups: readonly number[][]): Promise<Uint8Array[]> {
  const source = await SplitSource.open(bytes, name);
  const results: Uint8Array[] = [];
  for (const group of groups) results.push(await source.part(group));
  return results;
}

// Splits the page drives part by part, so it can show progress, write each
// part as it comes and stop between parts; the source stays read meanwhile.
const openSplits = new Map<number, SplitSource>();
let splitCounter = 0;

export async function openSplit(bytes: Uint8Array, name: string): Promise<{ handle: number; pages: number }> {
  const source = await SplitSource.open(bytes, name);
  splitCounter += 1;
  openSplits.set(splitCounter, source);
  return { handle: splitCounter, pages: source.pageCount };
}

export function splitPart(handle: number, group: readonly number[]): Promise<Uint8Array> {
  const source = openSplits.get(handle);
  if (!source) return Promise.reject(new ExportError("The split's source is no longer open."));
  return source.part(group);
}

export function closeSplit(handle: number): boolean {
  return openSplits.delete(handle);
}
