// From an open document to a file on disk: the export job, the build in the
// worker, the password (new or kept) through the host's PDF tools, and the
// atomic write. Each stage runs under a watchdog that names it when it fails,
// and nothing touches the disk before the last stage.

import { saveDialog } from "../../bridge";
import { buildFromJob, endExportWorker } from "./exportClient";
import type { ExportJob, ExportSource } from "../../model/exportMessages";
import { fontById, fontFileKey, loadFontBytes, textEditFonts } from "../renderer/fonts";
import { errorText, fileState, protectPdf, repairPdf, reprotectPdf, writeFileBytes } from "../host";
import { buildWithRepair } from "./sourceRepair";
import { plainSourceBytes } from "../loader";
import type { Doc, FormValue, PageRef, Source } from "../../model/model";
import { usedSources } from "../../model/model";
import { appliedPassword, setAppliedPassword } from "./appliedPasswords";
import { contentHash, setWrittenContent } from "./diskContent";
import { baseName, samePath } from "../paths";
import { isBlankText } from "../../model/layout";
import { currentPageMaps } from "../../model/pageData";

export interface SaveOptions {
  /** Protect the saved file with it (as user and owner password). */
  password?: string;
  flattenForms?: boolean;
  flattenAnnots?: boolean;
}

export type SaveStage = "building the PDF" | "adding the password" | "re-applying the password" | "writing the file";

/** A stage that gets no answer for this long fails the save. */
export const saveStageTimeoutMs = 60_000;

// ---- the export job ------------------------------------------------------------

export { usedSources } from "../../model/model";

function stripPdfExtension(title: string): string {
  return title.replace(/\.pdf$/i, "");
}

// The sources the pages name, and the files rebuilt pages came from: those
// hold the document's properties, bookmarks and attachments.
function jobSources(doc: Doc): Source[] {
  const used = usedSources(doc);
  const ids = new Set(used.map((s) => s.id));
  for (let k = 0; k < used.length; k++) {
    const from = used[k]!.rebuiltFrom;
    const origin = from && doc.sources[from.srcId];
    if (origin && !ids.has(origin.id)) {
      ids.add(origin.id);
      used.push(origin);
    }
  }
  return used;
}

const formFontFamily = "opensans";
// What WinAnsi holds beyond Latin-1; the writer's standard fonts show
// nothing else. (The font tables stay out of this module's chunk.)
const winAnsiExtras = new Set("€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ");

function isWinAnsiText(text: string): boolean {
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    if (!((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff) || ch === "\n" || ch === "\t" || winAnsiExtras.has(ch))) return false;
  }
  return true;
}

export async function buildExportJob(doc: Doc, options: SaveOptions = {}): Promise<ExportJob> {
  const keys = new Set(doc.pages.map((p) => p.key));
  const pageData = currentPageMaps(doc);

  const fonts: Record<string, Uint8Array> = {};
  for (const objects of Object.values(pageData.overlays ?? {})) {
    for (const o of objects) {
      // Blank text draws no letters: its font is neither needed nor loaded.
      if (o.kind !== "text" || isBlankText(o)) continue;
      const entry = fontById(o.fontFamily);
      if (entry.std) continue;
      const key = fontFileKey(entry.id, o.bold, o.italic);
      if (!(key in fonts)) fonts[key] = await loadFontBytes(entry.id, o.bold, o.italic);
    }
  }
  Object.assign(fonts, await textEditFonts(doc, keys));
  // A form value the standard fonts can't show is drawn with a served
  // family that covers most scripts.
  const needsUnicode = Object.values(doc.formValues).some((v) =>
    (Array.isArray(v) ? v : [v]).some((t) => typeof t === "string" && !isWinAnsiText(t)),
  );
  const formFont = fontFileKey(formFontFamily, false, false);
  if (needsUnicode && !(formFont in fonts)) fonts[formFont] = await loadFontBytes(formFontFamily, false, false);

  const sources: ExportSource[] = [];
  for (const s of jobSources(doc)) {
    const entry: ExportSource = { id: s.id, name: s.name, bytes: await plainSourceBytes(s) };
    if (s.rebuiltFrom) entry.rebuiltFrom = { ...s.rebuiltFrom };
    sources.push(entry);
  }

  const pages: PageRef[] = doc.pages.map((p) => (p.crop ? { ...p, crop: { ...p.crop } } : { ...p }));
  const formValues: Record<string, FormValue> = { ...doc.formValues };

  const job: ExportJob = {
    sources,
    pages,
    ...pageData,
    formValues,
    fonts,
    flattenForms: options.flattenForms ?? false,
    flattenAnnots: options.flattenAnnots ?? false,
    title: stripPdfExtension(doc.title),
    fileName: doc.title,
    dateText: new Date().toLocaleDateString(),
  };
  if (doc.decorations) job.decorations = doc.decorations;
  if (doc.meta) job.meta = doc.meta;
  return job;
}

export async function exportSession(doc: Doc, options: SaveOptions = {}, onProgress?: (done: number) => void): Promise<Uint8Array> {
  return buildWithRepair(await buildExportJob(doc, options), (job) => buildFromJob(job, onProgress), repairPdf);
}

/** The whole document's job with only the chosen pages kept. */
export async function exportPages(doc: Doc, selection: ReadonlySet<string>): Promise<Uint8Array> {
  const job = await buildExportJob(doc);
  job.pages = job.pages.filter((p) => selection.has(p.key));
  return buildWithRepair(job, buildFromJob, repairPdf);
}

// ---- where the file goes ---------------------------------------------------------

export function withPdfExtension(path: string): string {
  return /\.pdf$/i.test(path) ? path : `${path}.pdf`;
}

export async function askSavePath(defaultPath: string, title?: string): Promise<string | null> {
  const chosen = await saveDialog({ defaultPath, filters: [{ name: "PDF", extensions: ["pdf"] }], ...(title ? { title } : {}) });
  return chosen ? withPdfExtension(chosen) : null;
}

// Linux file names are case-sensitive: a path that differs only in case is
// another file, so it never counts as "in place".
export function canSaveInPlace(doc: Doc): boolean {
  if (!doc.path) return false;
  if (doc.writtenPath !== undefined && samePath(doc.writtenPath, doc.path)) return true;
  const sources = Object.values(doc.sources);
  return sources.length === 1 && sources[0]!.path !== undefined && samePath(sources[0]!.path, doc.path);
}

/**
 * Why a plain Save of a document opened from a file has to ask where the
 * file goes, as the save dialog's title says it; null when it saves in place
 * or has no file to save over.
 */
export function saveAsReason(doc: Doc): string | null {
  if (!doc.path || canSaveInPlace(doc)) return null;
  const name = baseName(doc.path);
  const sources = Object.values(doc.sources);
  if (sources.some((s) => s.rebuiltFrom !== undefined)) return `${name} has redacted pages now. Choose where to save the redacted file.`;
  if (sources.length > 1) return `${name} now holds pages of another file. Choose where to save it.`;
  return null;
}

// ---- passwords applied by earlier saves ------------------------------------------

export { forgetAppliedPassword, hasAppliedPassword } from "./appliedPasswords";

/**
 * A password the save keeps; `at`, the protected file it is checked against
 * before the write, whose encryption (both passwords, the permissions) the
 * written file takes on.
 */
interface KeptPassword {
  password: string;
  at: string;
}

function keptPassword(doc: Doc, saveAs: boolean, target: string): KeptPassword | undefined {
  if (saveAs) return undefined;
  const applied = appliedPassword(doc.id);
  if (applied && samePath(applied.path, target)) return { password: applied.password, at: target };
  if (doc.path === undefined) return undefined;
  const source = Object.values(doc.sources).find((s) => s.path !== undefined && samePath(s.path, doc.path!));
  if (source?.password === undefined) return undefined;
  // In place, or where a plain Save has to ask (redacted pages, pages of
  // other files), the file keeps its protection: nobody chose to drop it.
  // The original, still where it was opened from, is the file to check and copy.
  return { password: source.password, at: doc.path };
}

// ---- the stages ------------------------------------------------------------------

/**
 * `onStuck` runs when the stage's time is up, to end what still holds it.
 * The operation is handed `alive`, to call while it is still under way: the
 * time counts from the last such word, so a long document's build is never
 * taken for a stuck one.
 */
export async function withSaveStage<T>(
  stage: SaveStage,
  operation: (alive: () => void) => Promise<T>,
  onStuck?: (message: string) => void,
): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let fail: (err: Error) => void = () => {};
  // Once the stage has ended, a late word of life arms nothing.
  let over = false;
  const arm = () => {
    if (over) return;
    clearTimeout(timer);
    timer = setTimeout(() => {
      over = true;
      const message = `Save stuck while ${stage} (no response after 60s)`;
      onStuck?.(message);
      fail(new Error(message));
    }, saveStageTimeoutMs);
  };
  const watchdog = new Promise<never>((_, reject) => {
    fail = reject;
    arm();
  });
  try {
    // The operation may throw before it returns a promise; treat both alike.
    const running = Promise.resolve().then(() => operation(arm));
    // A late result of an abandoned stage must not surface as unhandled.
    running.catch(() => {});
    return await Promise.race([running, watchdog]);
  } catch (err) {
    console.warn(`[save] failed while ${stage}:`, err);
    const message = errorText(err);
    if (message.startsWith("Save stuck")) throw err instanceof Error ? err : new Error(message);
    throw new Error(`${message} (while ${stage})`);
  } finally {
    over = true;
    clearTimeout(timer);
  }
}

/**
 * What a save's guard answers for a target, before anything is built:
 * write there, cancel the save, or ask for another place (with the save
 * dialog's title).
 */
export type WriteAnswer = "write" | "cancel" | { elsewhere: string | undefined };
/** `chosen`: the target came from the save dialog. It may also refuse the target by throwing. */
export type WriteGuard = (target: string, chosen: boolean) => Promise<WriteAnswer>;

/**
 * Writes the document; the path written, or null when the dialog was
 * cancelled or the guard cancelled the save.
 */
export async function saveDoc(
  doc: Doc,
  saveAs: boolean,
  options: SaveOptions = {},
  guard?: WriteGuard,
  dialogTitle?: string,
): Promise<string | null> {
  let target: string;
  let ask = saveAs || !canSaveInPlace(doc);
  let title = dialogTitle;
  for (;;) {
    if (ask) {
      const chosen = await askSavePath(doc.path ?? doc.title, title);
      if (chosen === null) return null;
      target = chosen;
    } else {
      target = doc.path!;
    }
    const answer = guard ? await guard(target, ask) : "write";
    if (answer === "cancel") return null;
    if (answer === "write") break;
    ask = true;
    title = answer.elsewhere;
  }
  // A build that never answers holds the worker's one thread, and every later
  // save, merge and split would queue behind it: end it, so the next starts anew.
  let bytes = await withSaveStage("building the PDF", (alive) => exportSession(doc, options, alive), endExportWorker);

  const kept = keptPassword(doc, saveAs, target);
  let applied: string | undefined;
  if (options.password) {
    const password = options.password;
    const built = bytes;
    bytes = await withSaveStage("adding the password", () =>
      protectPdf(built, password, password, { print: true, copy: true, modify: true }),
    );
    applied = password;
  } else if (kept !== undefined) {
    // Before the write: the host checks the kept password against the
    // protected file still on disk and gives the new bytes its encryption.
    const built = bytes;
    const { password, at } = kept;
    bytes = await withSaveStage("re-applying the password", () => reprotectPdf(built, password, at));
    applied = password;
  }

  const finished = bytes;
  await withSaveStage("writing the file", () => writeFileBytes(target, finished));
  const state = await fileState(target).catch(() => null);
  setWrittenContent(doc.id, target, await contentHash(finished), state);

  setAppliedPassword(doc.id, applied !== undefined ? { path: target, password: applied } : undefined);
  return target;
}
