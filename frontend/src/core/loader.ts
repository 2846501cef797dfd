// Turning files into documents: loading a PDF into a `Source` (asking for a
// password when it needs one), the document constructors, and the bytes of
// a source without its encryption.

import type { PDFDocumentProxy, PDFPageProxy } from "pdfjs-dist";
import { openRendererTask, pdfjsLib, pdfLoadOptions } from "./renderer/pdfjs";
import { balancedPageTree } from "./renderer/pageTreeIndex";
import { makeId, makeIds } from "../model/ids";
import type { BlankPageRef, Doc, PageRef, Source, SourcePageSize } from "../model/model";
import { normalizeRotation, PasswordRequiredError } from "../model/model";
import { emptyPageData } from "../model/pageData";
import { endsName } from "../model/pdfSyntax";
import { decryptSource, readFileBytes, readPageBoxes, repairPdf, type FileState, type PageBoxes } from "./host";
import { isEncrypted, withoutPlainEncryption } from "./saving/exportClient";
import { imageToPdf } from "./imagesLater";
import { baseName, isImagePath, isPdfPath, stemOf } from "./paths";
import { markOpen } from "./openMarks";
import { withTimeLimit } from "./timeLimit";
import { requestPassword } from "./passwords";

export { destroySession } from "./docLifecycle";


const pageProxies = new WeakMap<PDFDocumentProxy, Map<number, Promise<PDFPageProxy>>>();

/** The renderer's page for a zero-based index, requested once per document. */
export function getPageProxy(pdf: PDFDocumentProxy, index: number): Promise<PDFPageProxy> {
  let pages = pageProxies.get(pdf);
  if (!pages) {
    pages = new Map();
    pageProxies.set(pdf, pages);
  }
  let page = pages.get(index);
  if (!page) {
    page = pdf.getPage(index + 1);
    pages.set(index, page);
    // Registered first, so whoever awaits the page finds its size in place.
    page.then(
      (p) => settleSize(pdf, index, p),
      () => settleSize(pdf, index, null),
    );
  }
  return page;
}

// ---- page sizes ---------------------------------------------------------------
// A document opens on its first page's object alone: every other page starts
// with the first page's size, and gets its own behind the first drawing. For
// a file on disk the host reads every page's boxes from the page tree; else
// (or when the host's reading isn't of this very file) a pass reads every
// page object through the renderer, which keeps each one it has read for as
// long as the document is open: tens of megabytes for a thousand pages. A
// page object the renderer reads for drawing has the last word on its size.
// The sizes are facts of the file, so they are filled into the source's own
// array, which every document and history step holding the source shares.

interface SizeFill {
  sizes: SourcePageSize[];
  // Per page: its size is the renderer's own reading of its page object.
  settled: boolean[];
  // Pages the renderer has yet to read.
  left: number;
  done: Promise<void>;
  finish: () => void;
}

const sizeFills = new WeakMap<PDFDocumentProxy, SizeFill>();
const sizesDone = new WeakMap<Source, Promise<void>>();
const sizeListeners = new Set<() => void>();
let sizesVersion = 0;
let publishTimer: ReturnType<typeof setTimeout> | null = null;

// Sizes that change come out together: each change lays out every page box again.
const publishDelayMs = 60;

function publishSizes(now: boolean): void {
  const fire = () => {
    publishTimer = null;
    sizesVersion++;
    for (const listener of [...sizeListeners]) listener();
  };
  if (now) {
    if (publishTimer) clearTimeout(publishTimer);
    fire();
  } else if (!publishTimer) {
    publishTimer = setTimeout(fire, publishDelayMs);
  }
}

function sameSize(a: SourcePageSize, b: SourcePageSize): boolean {
  return a.width === b.width && a.height === b.height && a.rotate === b.rotate;
}

// `page` null: the page object can't be read; the page keeps its stand-in
// size and its box shows the drawing's error.
function settleSize(pdf: PDFDocumentProxy, index: number, page: PDFPageProxy | null): void {
  const fill = sizeFills.get(pdf);
  if (!fill || fill.settled[index]) return;
  fill.settled[index] = true;
  const size = page && sizeOfPage(page);
  fill.left--;
  if (size && !sameSize(fill.sizes[index]!, size)) {
    fill.sizes[index] = size;
    publishSizes(fill.left === 0);
  } else if (fill.left === 0 && publishTimer) {
    publishSizes(true);
  }
  if (fill.left === 0) fill.finish();
}

/** Bumped each time pages' sizes changed; see `subscribePageSizes`. */
export function pageSizesVersion(): number {
  return sizesVersion;
}

/** Calls `listener` after pages' sizes changed; returns the unsubscribe. */
export function subscribePageSizes(listener: () => void): () => void {
  sizeListeners.add(listener);
  return () => sizeListeners.delete(listener);
}

/** Settles once every page of the source has its own size (at once for a fully loaded one). */
export function pageSizesKnown(source: Source): Promise<void> {
  return sizesDone.get(source) ?? Promise.resolve();
}

/** Settles once the sources' page sizes are all known. */
export function docPageSizesKnown(doc: Doc): Promise<void> {
  return Promise.all(Object.values(doc.sources).map(pageSizesKnown)).then(() => undefined);
}

// How many page objects are asked for at once: the renderer's worker answers
// in order, so a drawing asked for meanwhile waits behind this many at most.
const sizeBatch = 8;

async function fillSizes(pdf: PDFDocumentProxy, fill: SizeFill, host: Promise<PageBoxes> | undefined, length: number): Promise<void> {
  if (host !== undefined && (await fillFromHost(pdf, fill, host, length))) return;
  await readAllPages(pdf, fill);
}

// The host reads a sound file's page tree in milliseconds; a damaged one it
// rebuilds by scanning the whole file can take long. Past this the
// renderer's pass starts instead.
const hostBoxesLimitMs = 5_000;

const isBox = (box: unknown): box is PageBoxes["boxes"][number] =>
  Array.isArray(box) && box.length === 5 && box.every((n) => typeof n === "number" && Number.isFinite(n));

// True when the host's reading is taken. It is of this file only when the
// file has the length of the bytes the renderer was given, as many pages,
// and page 1 as the renderer read it; a file changed on disk since, or a
// page tree the two read differently, leaves the renderer's pass to do it.
async function fillFromHost(pdf: PDFDocumentProxy, fill: SizeFill, host: Promise<PageBoxes>, length: number): Promise<boolean> {
  let answer: PageBoxes;
  try {
    answer = await host;
  } catch {
    // A file the host can't read (a user password, a page tree it rejects).
    return false;
  }
  if (pdf.loadingTask.destroyed) {
    fill.finish();
    return true;
  }
  const { boxes } = answer;
  if (answer.length !== length || !Array.isArray(boxes) || boxes.length !== fill.sizes.length || !boxes.every(isBox)) {
    return false;
  }
  const sizes = boxes.map(([x0, y0, x1, y1, rotate]) => pageSize([x0, y0, x1, y1], rotate));
  if (!sameSize(sizes[0]!, fill.sizes[0]!)) return false;
  let changed = false;
  sizes.forEach((size, i) => {
    if (fill.settled[i] || sameSize(fill.sizes[i]!, size)) return;
    fill.sizes[i] = size;
    changed = true;
  });
  if (changed) publishSizes(true);
  fill.finish();
  return true;
}

// The host's reading of a file's page boxes, asked for as the file starts
// to open and within the time limit above.
function hostReading(path: string): Promise<PageBoxes> {
  const reading = withTimeLimit(readPageBoxes(path), hostBoxesLimitMs, "The page sizes took too long to read.");
  reading.catch(() => {});
  return reading;
}

// The host refuses a page tree deeper or larger than its own walk goes, in
// these words; the renderer would open such a tree slowly (its time grows
// faster than the depth) and saving it would overflow the build worker's
// stack, so a file the host refuses is refused here too, in the same words.
const treeRefusal = /^This PDF has a page tree too (deep|large) to read\.$/;

async function refuseHostileTree(host: Promise<PageBoxes>): Promise<void> {
  try {
    await host;
  } catch (err) {
    if (typeof err === "string" && treeRefusal.test(err)) throw new Error(err);
  }
}

// The host's refusal of a source's page tree, when it came after the source
// was handed out: what builds from the source's bytes is refused then.
const lateRefusals = new WeakMap<Source, Promise<void>>();

// `p` with how it has settled so far, read without waiting for it.
function watchSettling(p: Promise<void>): { promise: Promise<void>; settled: boolean; error?: unknown } {
  const state: { promise: Promise<void>; settled: boolean; error?: unknown } = { promise: p, settled: false };
  p.then(
    () => void (state.settled = true),
    (error: unknown) => void Object.assign(state, { settled: true, error }),
  );
  return state;
}

type Opened = Awaited<ReturnType<typeof openRenderer>>;

// The renderer's opening, given up as soon as the host refuses the file's
// page tree: a tree the renderer takes seconds to open is refused at once.
async function openUnlessRefused(open: Promise<Opened>, refusal: Promise<void> | undefined): Promise<Opened> {
  if (!refusal) return open;
  const refused = refusal.then(() => new Promise<never>(() => {}));
  try {
    return await Promise.race([open, refused]);
  } catch (err) {
    // The renderer's document, should it come later, is freed.
    void open.then((o) => (o instanceof Uint8Array ? undefined : o.pdf.destroy()), () => {}).catch(() => {});
    throw err;
  }
}

async function readAllPages(pdf: PDFDocumentProxy, fill: SizeFill): Promise<void> {
  try {
    // A closed document's renderer is gone: stop asking.
    for (let start = 1; start < fill.sizes.length && fill.left > 0 && !pdf.loadingTask.destroyed; start += sizeBatch) {
      const batch: Promise<unknown>[] = [];
      for (let i = start; i < Math.min(start + sizeBatch, fill.sizes.length); i++) {
        if (!fill.settled[i]) batch.push(getPageProxy(pdf, i).catch(() => null));
      }
      await Promise.all(batch);
    }
  } catch {
    // Closed between two pages.
  } finally {
    fill.finish();
  }
}

// How many page boxes show each renderer page right now.
const pageViews = new WeakMap<PDFDocumentProxy, Map<number, number>>();

/**
 * Marks a renderer page as shown; the returned operation unmarks it. Once no
 * box shows a page, the renderer drops what it keeps for drawing it (its
 * parsed operator lists and decoded images), so paging through a long
 * document doesn't keep every page it passed in memory.
 */
export function showPage(pdf: PDFDocumentProxy, index: number): () => void {
  let views = pageViews.get(pdf);
  if (!views) {
    views = new Map();
    pageViews.set(pdf, views);
  }
  views.set(index, (views.get(index) ?? 0) + 1);
  let shown = true;
  return () => {
    if (!shown) return;
    shown = false;
    const left = (views.get(index) ?? 1) - 1;
    if (left > 0) {
      views.set(index, left);
      return;
    }
    views.delete(index);
    // A drawing still running defers the clean-up to its end.
    void getPageProxy(pdf, index).then(
      (page) => {
        if (!views.has(index)) page.cleanup();
      },
      () => {},
    );
  };
}

// From the renderer's `view` box ([x0, y0, x1, y1]) and rotation.
function pageSize(view: readonly number[], rotate: number): SourcePageSize {
  const [x0, y0, x1, y1] = view as [number, number, number, number];
  return { width: Math.abs(x1 - x0), height: Math.abs(y1 - y0), rotate: normalizeRotation(rotate) };
}

function sizeOfPage(page: PDFPageProxy): SourcePageSize {
  return pageSize(page.view, page.rotate);
}

interface FormFacts {
  hasForms: boolean;
  /** The names of the signature fields. */
  signatureFields: string[];
}

async function formFacts(pdf: PDFDocumentProxy): Promise<FormFacts> {
  try {
    const fields = await pdf.getFieldObjects();
    if (!fields) return { hasForms: false, signatureFields: [] };
    const signatureFields = Object.entries(fields)
      .filter(([, objects]) => objects.some((o) => (o as { type?: unknown }).type === "signature"))
      .map(([name]) => name);
    return { hasForms: Object.keys(fields).length > 0, signatureFields };
  } catch {
    return { hasForms: false, signatureFields: [] };
  }
}

const byteRangeKey = Array.from("/ByteRange", (c) => c.charCodeAt(0));

/**
 * How many signature values the file holds. A value's dictionary is never
 * compressed (its /ByteRange names the file's own bytes around its
 * /Contents), so it shows in the raw bytes, wherever the field that points
 * to it is kept and whether or not a page shows it.
 */
export function signatureValueCount(bytes: Uint8Array): number {
  let count = 0;
  // "B" is rarer than "/" in compressed data, so the search steps by it.
  for (let at = bytes.indexOf(0x42, 1); at >= 0; at = bytes.indexOf(0x42, at + 1)) {
    if (bytes[at - 1] !== 0x2f) continue;
    let k = 2;
    while (k < byteRangeKey.length && bytes[at - 1 + k] === byteRangeKey[k]) k++;
    if (k < byteRangeKey.length) continue;
    // The name ends there ("/ByteRanges" would be another name).
    const next = bytes[at - 1 + k];
    if (next === undefined || endsName[next]) count++;
  }
  return count;
}

// The signature fields to name in questions; a signed file whose fields the
// renderer doesn't list still counts as signed.
function signaturesOf(valueCount: number, facts: FormFacts): string[] | undefined {
  return valueCount === 0 ? undefined : facts.signatureFields;
}

function isPasswordException(err: unknown): boolean {
  return !!err && typeof err === "object" && (err as { name?: unknown }).name === "PasswordException";
}

export interface LoadOptions {
  /**
   * Give the source once its first page is read, the other pages' sizes
   * following (see `pageSizesKnown`); by default every page is read first.
   */
  firstPageFirst?: boolean;
}

// The renderer's document for `bytes`, asking for a password only when the
// document itself needs one. With `tryPlain`, a file the renderer would ask
// for first gets `openableWithoutPassword`'s chance: its copy comes back,
// for the caller to open instead.
async function openRenderer(
  bytes: Uint8Array,
  name: string,
  tryPlain: boolean,
): Promise<{ pdf: PDFDocumentProxy; password: string | undefined } | Uint8Array> {
  // The renderer takes ownership of what it is given; the Source keeps its own.
  const data = balancedPageTree(bytes) ?? bytes.slice();
  const task = openRendererTask({ ...pdfLoadOptions, data, fontExtraProperties: true });
  let password: string | undefined;
  let cancel: ((reason: unknown) => void) | null = null;
  const cancelled = new Promise<never>((_, reject) => {
    cancel = reject;
  });
  let plainTried = !tryPlain;
  task.onPassword = (update: (password: string) => void, reason: number) => {
    const retry = reason === pdfjsLib.PasswordResponses.INCORRECT_PASSWORD;
    void (async () => {
      if (!retry && !plainTried) {
        plainTried = true;
        const copy = await openableWithoutPassword(bytes);
        if (copy) {
          cancel?.(copy);
          void task.destroy().catch(() => {});
          return;
        }
      }
      const answer = await requestPassword(name, retry);
      if (answer === null) {
        cancel?.(new PasswordRequiredError(name));
        void task.destroy().catch(() => {});
        return;
      }
      password = answer;
      update(answer);
    })();
  };
  try {
    const pdf = await Promise.race([task.promise, cancelled]);
    return { pdf, password };
  } catch (err) {
    if (err instanceof Uint8Array) return err;
    if (isPasswordException(err)) throw new PasswordRequiredError(name);
    throw err;
  }
}

export async function loadSource(
  bytes: Uint8Array,
  name: string,
  path?: string,
  options: LoadOptions = {},
): Promise<Source> {
  markOpen("document asked");
  const host = path === undefined ? undefined : hostReading(path);
  const refusal = host && refuseHostileTree(host);
  refusal?.catch(() => {});
  const refusalNow = refusal && watchSettling(refusal);
  let opened = await openUnlessRefused(openRenderer(bytes, name, true), refusal);
  if (opened instanceof Uint8Array) opened = await openUnlessRefused(openRenderer(opened, name, false), refusal);
  if (opened instanceof Uint8Array) throw new PasswordRequiredError(name);
  const { pdf, password } = opened;
  markOpen("document loaded");
  try {
    // The host reads a long file's page tree in seconds. Once the renderer
    // has opened the file, the first page doesn't wait for that reading; a
    // tree it refuses later can't be built from (see plainSourceBytes).
    let late: Promise<void> | undefined;
    if (refusalNow && options.firstPageFirst) {
      if (refusalNow.settled && refusalNow.error !== undefined) throw refusalNow.error;
      if (!refusalNow.settled) late = refusalNow.promise;
    } else {
      await refusal;
    }
    const count = pdf.numPages;
    const forms = formFacts(pdf);
    const id = makeId("src");
    let sizes: SourcePageSize[];
    let rest: SizeFill | null = null;
    let pages: PageRef[] | undefined;
    let signatureCount: number;
    if (options.firstPageFirst && count > 1) {
      const reading = getPageProxy(pdf, 0);
      // What takes a long document's every page or byte is done while the
      // renderer's worker reads the first page, not after it.
      signatureCount = signatureValueCount(bytes);
      pages = pageRefsOf(id, count);
      const first = sizeOfPage(await reading);
      markOpen("first page read");
      let finish!: () => void;
      const done = new Promise<void>((resolve) => (finish = resolve));
      // Every page starts with the first one's size object; a page's own
      // replaces it, so none is ever changed in place.
      const settled = new Array<boolean>(count).fill(false);
      settled[0] = true;
      rest = {
        sizes: new Array<SourcePageSize>(count).fill(first),
        settled,
        left: count - 1,
        done,
        finish,
      };
      sizes = rest.sizes;
      sizeFills.set(pdf, rest);
    } else {
      const proxies = await Promise.all(Array.from({ length: count }, (_, i) => getPageProxy(pdf, i)));
      sizes = proxies.map(sizeOfPage);
      signatureCount = signatureValueCount(bytes);
    }
    const source: Source = {
      id,
      name,
      bytes,
      pdf,
      pageCount: count,
      sizes,
      hasForms: (await forms).hasForms,
    };
    const signatures = signaturesOf(signatureCount, await forms);
    if (signatures) source.signatures = signatures;
    if (path !== undefined) source.path = path;
    if (password !== undefined) source.password = password;
    if (late) lateRefusals.set(source, late);
    if (pages) madePages.set(source, pages);
    if (rest) {
      sizesDone.set(source, rest.done);
      // Behind the first drawing, which is asked for as soon as the page box shows.
      const fill = rest;
      setTimeout(() => void fillSizes(pdf, fill, host, bytes.length), 0);
    }
    return source;
  } catch (err) {
    // A document whose pages can't be read is never handed out; free it.
    void pdf.destroy().catch(() => {});
    throw err;
  }
}

function pageRefsOf(srcId: string, count: number): PageRef[] {
  const keys = makeIds("pg", count);
  const pages: PageRef[] = new Array(count);
  for (let i = 0; i < count; i++) pages[i] = { kind: "src", key: keys[i]!, srcId, srcIndex: i, rotation: 0 };
  return pages;
}

// A long document's pages, made while its first page was read, for the
// first session of the source to take; every later one gets keys of its own.
const madePages = new WeakMap<Source, PageRef[]>();

export function pagesOfSource(source: Source): PageRef[] {
  const made = madePages.get(source);
  if (made) {
    madePages.delete(source);
    return made;
  }
  return pageRefsOf(source.id, source.pageCount);
}

export function newSession(title: string, sources: Source[], path?: string): Doc {
  const doc: Doc = {
    id: makeId("doc"),
    title,
    sources: Object.fromEntries(sources.map((s) => [s.id, s])),
    // One source's pages as they come: a copy of 100,000 of them is time for nothing.
    pages: sources.length === 1 ? pagesOfSource(sources[0]!) : sources.flatMap(pagesOfSource),
    ...emptyPageData(),
    formValues: {},
    history: { undo: [], redo: [] },
    dirty: false,
    savedTop: null,
    neverSaved: false,
  };
  if (path !== undefined) doc.path = path;
  return doc;
}

/** Opens the PDF at `path`; `read` is its bytes when the caller has already asked for them. */
/**
 * Opens the PDF at `path`; `read` is its bytes when the caller has already
 * asked for them, and `state` the file's state asked for before them.
 */
export async function openPdfDoc(
  path: string,
  read: Promise<Uint8Array> = readFileBytes(path),
  state?: Promise<FileState | null>,
): Promise<Doc> {
  const bytes = await read;
  const name = baseName(path);
  const source = await loadSource(bytes, name, path, { firstPageFirst: true });
  const before = await state?.catch(() => null);
  if (before) source.diskState = before;
  return newSession(name, [source], path);
}

export function newBlankDoc(title: string, width: number, height: number, count: number): Doc {
  const doc = newSession(title, []);
  const pages: BlankPageRef[] = Array.from({ length: Math.max(0, Math.floor(count)) }, () => ({
    kind: "blank",
    key: makeId("pg"),
    width,
    height,
    rotation: 0,
  }));
  return { ...doc, pages, dirty: true, neverSaved: true };
}

/** Reads a file as PDF bytes; an image becomes a one-page PDF. */
export async function readAsPdfBytes(path: string): Promise<Uint8Array> {
  const bytes = await readFileBytes(path);
  return isImagePath(path) ? imageToPdf(bytes) : bytes;
}

export async function loadSourcesFromPaths(paths: string[]): Promise<Source[]> {
  const sources: Source[] = [];
  try {
    for (const path of paths) {
      if (isPdfPath(path)) {
        sources.push(await loadSource(await readFileBytes(path), baseName(path), path));
      } else if (isImagePath(path)) {
        const pdfBytes = await imageToPdf(await readFileBytes(path));
        sources.push(await loadSource(pdfBytes, baseName(path)));
      }
    }
  } catch (err) {
    // Nothing holds the sources loaded so far; free their renderer documents.
    await Promise.allSettled(sources.map((s) => s.pdf.destroy()));
    throw err;
  }
  return sources;
}

export async function imagesDoc(paths: string[]): Promise<Doc> {
  const sources = await loadSourcesFromPaths(paths);
  const title = paths.length === 1 ? `${stemOf(paths[0]!)}.pdf` : `Images (${paths.length}).pdf`;
  return { ...newSession(title, sources), dirty: true, neverSaved: true };
}


// ---- bytes without encryption ---------------------------------------------

const plainBytes = new WeakMap<Source, Promise<Uint8Array>>();

/** The source's bytes decrypted once (with its password) and kept while it lives. */
export function plainSourceBytes(source: Source): Promise<Uint8Array> {
  const cached = plainBytes.get(source);
  if (cached) return cached;
  const pending = (async () => {
    await lateRefusals.get(source);
    if (!(await isEncrypted(source.bytes))) return source.bytes;
    if (source.password === undefined) {
      const plain = (await openableWithoutPassword(source.bytes)) ?? (await repairedWithoutPassword(source.bytes));
      if (plain) return plain;
      // The viewer opened it without asking: a wrong password is not what went wrong.
      throw new Error(
        `"${source.name}" opens without a password, but its encryption can't be taken off to save it. Remove the protection with the Unlock tool and its owner password, then open that copy.`,
      );
    }
    return decryptSource(source.bytes, source.password);
  })();
  plainBytes.set(source, pending);
  // A failure is not kept, so the next call tries again.
  pending.catch(() => {
    if (plainBytes.get(source) === pending) plainBytes.delete(source);
  });
  return pending;
}

/**
 * Plain bytes of a file other readers open without a password, or null when
 * its document needs one: an encryption guarding only the attachments is
 * set aside (a save puts it back over their still-encrypted bytes), else the
 * empty password is tried, which also reads a file whose encryption the host
 * finds not in force (a stale Encrypt entry of an earlier revision, say).
 */
export async function openableWithoutPassword(bytes: Uint8Array): Promise<Uint8Array | null> {
  try {
    const copy = await withoutPlainEncryption(bytes);
    if (copy) return copy;
  } catch {
    // The worker couldn't read it; the host may.
  }
  try {
    return await decryptSource(bytes, "");
  } catch {
    return null;
  }
}

// The host's rewrite opens a file with the empty password after mending
// what its reader finds damaged, and writes it without the encryption.
async function repairedWithoutPassword(bytes: Uint8Array): Promise<Uint8Array | null> {
  try {
    const plain = await repairPdf(bytes);
    return (await isEncrypted(plain)) ? null : plain;
  } catch {
    return null;
  }
}

/** Plain bytes of a PDF, asking for its password as often as needed; null on cancel. */
export async function decryptWithPrompt(bytes: Uint8Array, name: string): Promise<Uint8Array | null> {
  if (!(await isEncrypted(bytes))) return bytes;
  const plain = await openableWithoutPassword(bytes);
  if (plain) return plain;
  let retry = false;
  for (;;) {
    const password = await requestPassword(name, retry);
    if (password === null) return null;
    try {
      return await decryptSource(bytes, password);
    } catch {
      retry = true;
    }
  }
}
