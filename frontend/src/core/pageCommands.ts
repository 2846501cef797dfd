// Commands that change a document's page list: rotate, delete, move, blank
// pages, crop, duplicate, reverse, insert files, replace sources, and pages
// carried between documents. Each fixes what it will install when it is made;
// apply and revert never fail and never look at the selection again.
import type { EditCommand } from "../model/history";
import { makeId } from "../model/ids";
import { loadSource, pagesOfSource, plainSourceBytes } from "./loader";
import { samePath } from "./paths";
import type { Crop, Doc, FormValue, PageRef, Source } from "../model/model";
import { carryProtection, displaySize, isProtectedSource, fallbackPageHeight, fallbackPageWidth, normalizeRotation, pageBox } from "../model/model";
import { copyPageData, dropPageData, mergePageData, pageDataPart, type PageDataMaps } from "../model/pageData";

export type PageSelection = ReadonlySet<string>;

export const deleteAllPagesError = "A PDF needs at least one page. Select fewer pages to delete.";

// Smallest crop side, so a page can't vanish into a sliver.
const minCropSide = 10;

function counted(n: number, one: string, many: string): string {
  return n > 1 ? many.replace("<n>", String(n)) : one;
}

function sourceMap(sources: readonly Source[]): Record<string, Source> {
  return Object.fromEntries(sources.map((s) => [s.id, s]));
}

function clampIndex(index: number, length: number): number {
  if (!Number.isFinite(index)) return length;
  return Math.max(0, Math.min(length, Math.trunc(index)));
}

export function pageListCommand(
  label: string,
  oldPages: readonly PageRef[],
  newPages: readonly PageRef[],
  addedSources: readonly Source[] = [],
): EditCommand {
  const before = [...oldPages];
  const after = [...newPages];
  const added = sourceMap(addedSources);
  return {
    label,
    apply: (doc) => ({
      ...doc,
      sources: addedSources.length ? { ...doc.sources, ...added } : doc.sources,
      pages: after,
    }),
    // Added sources stay: other commands may still point at them.
    revert: (doc) => ({ ...doc, pages: before }),
  };
}

export function rotatePagesCommand(doc: Doc, selection: PageSelection, delta: number): EditCommand {
  const pages = doc.pages.map((p) =>
    selection.has(p.key) ? { ...p, rotation: normalizeRotation(p.rotation + delta) } : p,
  );
  return pageListCommand(delta > 0 ? "Rotate right" : "Rotate left", doc.pages, pages);
}

export function deletePagesCommand(doc: Doc, selection: PageSelection): EditCommand {
  const remaining = doc.pages.filter((p) => !selection.has(p.key));
  if (remaining.length === 0) throw new Error(deleteAllPagesError);
  return pageListCommand(counted(selection.size, "Delete page", "Delete <n> pages"), doc.pages, remaining);
}

export function movePagesCommand(doc: Doc, selection: PageSelection, target: number): EditCommand | null {
  const moved = doc.pages.filter((p) => selection.has(p.key));
  const rest = doc.pages.filter((p) => !selection.has(p.key));
  let anchor: PageRef | undefined;
  for (let i = Math.max(0, Math.trunc(target)); i < doc.pages.length; i++) {
    const p = doc.pages[i]!;
    if (!selection.has(p.key)) {
      anchor = p;
      break;
    }
  }
  const at = anchor ? rest.indexOf(anchor) : rest.length;
  const pages = [...rest.slice(0, at), ...moved, ...rest.slice(at)];
  if (pages.every((p, i) => p === doc.pages[i])) return null;
  return pageListCommand(counted(moved.length, "Move page", "Move <n> pages"), doc.pages, pages);
}

export function insertBlankPageCommand(doc: Doc, index: number): EditCommand {
  const at = clampIndex(index, doc.pages.length);
  const neighbour = at > 0 ? doc.pages[at - 1] : doc.pages[0];
  // As shown, so a blank page after a turned page matches what the user sees.
  const size = neighbour
    ? displaySize(doc, neighbour)
    : { width: fallbackPageWidth, height: fallbackPageHeight };
  const blank: PageRef = {
    kind: "blank",
    key: makeId("pg"),
    width: size.width,
    height: size.height,
    rotation: 0,
  };
  const pages = [...doc.pages.slice(0, at), blank, ...doc.pages.slice(at)];
  return pageListCommand("Insert blank page", doc.pages, pages);
}

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(Math.max(v, lo), Math.max(lo, hi));
}

function sameCrop(a: Crop | undefined, b: Crop | undefined): boolean {
  if (!a || !b) return a === b;
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
}

export function cropPagesCommand(doc: Doc, selection: PageSelection, rect: Crop | null): EditCommand | null {
  let changed = 0;
  const pages = doc.pages.map((p): PageRef => {
    if (!selection.has(p.key)) return p;
    if (!rect) {
      if (!p.crop) return p;
      changed++;
      const { crop: _dropped, ...rest } = p;
      return rest;
    }
    const box = pageBox(doc, p);
    const x = clamp(rect.x, 0, box.width - minCropSide);
    const y = clamp(rect.y, 0, box.height - minCropSide);
    const crop: Crop = {
      x,
      y,
      width: Math.max(minCropSide, Math.min(rect.width, box.width - x)),
      height: Math.max(minCropSide, Math.min(rect.height, box.height - y)),
    };
    if (sameCrop(p.crop, crop)) return p;
    changed++;
    return { ...p, crop };
  });
  if (changed === 0) return null;
  const label = rect
    ? counted(selection.size, "Crop page", "Crop <n> pages")
    : counted(selection.size, "Uncrop page", "Uncrop <n> pages");
  return pageListCommand(label, doc.pages, pages);
}

export function duplicatePagesCommand(doc: Doc, selection: PageSelection): EditCommand | null {
  const pairs: [string, string][] = [];
  const pages: PageRef[] = [];
  for (const p of doc.pages) {
    pages.push(p);
    if (selection.has(p.key)) {
      const copy: PageRef = { ...p, key: makeId("pg") };
      pages.push(copy);
      pairs.push([p.key, copy.key]);
    }
  }
  if (pairs.length === 0) return null;

  // The copies and their object ids are made once, here: a redo must bring
  // back the very ids that later commands (moves, edits) refer to.
  const copies = copyPageData(doc, pairs);
  const newKeys = pairs.map(([, to]) => to);
  const before = doc.pages;
  const label = counted(pairs.length, "Duplicate page", "Duplicate <n> pages");
  return {
    label,
    apply: (d) => mergePageData({ ...d, pages }, copies),
    revert: (d) => dropPageData({ ...d, pages: before }, newKeys),
  };
}

export function reversePagesCommand(doc: Doc, selection: PageSelection): EditCommand | null {
  const positions =
    selection.size > 1
      ? doc.pages.flatMap((p, i) => (selection.has(p.key) ? [i] : []))
      : doc.pages.map((_, i) => i);
  if (positions.length < 2) return null;
  const pages = [...doc.pages];
  positions.forEach((pos, k) => {
    pages[pos] = doc.pages[positions[positions.length - 1 - k]!]!;
  });
  const label =
    positions.length === doc.pages.length ? "Reverse page order" : `Reverse ${positions.length} pages`;
  return pageListCommand(label, doc.pages, pages);
}

export function insertSourcesCommand(doc: Doc, sources: readonly Source[], index: number): EditCommand {
  const at = clampIndex(index, doc.pages.length);
  const added = sources.flatMap((s) => pagesOfSource(s));
  const pages = [...doc.pages.slice(0, at), ...added, ...doc.pages.slice(at)];
  const label = sources.length === 1 ? `Insert ${sources[0]!.name}` : `Insert ${sources.length} files`;
  return pageListCommand(label, doc.pages, pages, sources);
}

export function replaceSourcesCommand(doc: Doc, sources: readonly Source[], label: string): EditCommand {
  // New bytes made from a protected source (grayscale, rebuilt pages) are its
  // decrypted content: the replacement keeps the protected origin.
  const given = sourceMap(
    sources.map((s) => {
      const old = doc.sources[s.id];
      let next = old && isProtectedSource(old) && !isProtectedSource(s) ? { ...s, protectedOrigin: true } : s;
      // New bytes under the old file's name: what the file holds is still what was read from it.
      if (old && old.path !== undefined && next.path !== undefined && samePath(old.path, next.path) && !next.readFrom) {
        next = { ...next, readFrom: old.readFrom ?? old };
      }
      return next;
    }),
  );
  // Ids that were new are left in place on revert: pages may still use them.
  const previous = sourceMap(sources.flatMap((s) => (doc.sources[s.id] ? [doc.sources[s.id]!] : [])));
  return {
    label,
    apply: (d) => ({ ...d, sources: { ...d.sources, ...given } }),
    revert: (d) => ({ ...d, sources: { ...d.sources, ...previous } }),
  };
}

// ---- pages carried between documents ---------------------------------------------

/** Pages copied out of a document, with every kind of their page data under their new keys. */
export interface PageBundle extends PageDataMaps {
  sources: Source[];
  // With fresh keys.
  pages: PageRef[];
  // By "<new source id>::<field name>".
  formValues: Record<string, FormValue>;
}

export async function extractPageBundle(doc: Doc, selection?: PageSelection): Promise<PageBundle> {
  const chosen =
    selection && selection.size > 0 ? doc.pages.filter((p) => selection.has(p.key)) : doc.pages;

  // Each source once, reloaded from its plain bytes: the copy gets its own id
  // and needs no password in the receiving document.
  const reloaded = new Map<string, Source>();
  try {
    for (const p of chosen) {
      if (p.kind !== "src" || reloaded.has(p.srcId)) continue;
      const src = doc.sources[p.srcId];
      if (!src) continue;
      const plain = await plainSourceBytes(src);
      // The copy holds decrypted content: keep its protected origin.
      reloaded.set(p.srcId, carryProtection(src, await loadSource(plain, src.name, src.path)));
    }
  } catch (e) {
    // Nothing will hold the copies already loaded: release their renderer documents.
    for (const s of reloaded.values()) void s.pdf.destroy?.().catch(() => {});
    throw e;
  }

  const pages: PageRef[] = [];
  const pairs: [string, string][] = [];
  for (const p of chosen) {
    const key = makeId("pg");
    const srcId = p.kind === "src" ? (reloaded.get(p.srcId)?.id ?? p.srcId) : undefined;
    pages.push(p.kind === "src" ? { ...p, key, srcId: srcId! } : { ...p, key });
    pairs.push([p.key, key]);
  }
  const bundle: PageBundle = {
    sources: [...reloaded.values()],
    pages,
    ...copyPageData(doc, pairs),
    formValues: {},
  };
  for (const [oldId, src] of reloaded) {
    const prefix = `${oldId}::`;
    for (const [k, v] of Object.entries(doc.formValues)) {
      if (k.startsWith(prefix)) bundle.formValues[`${src.id}::${k.slice(prefix.length)}`] = v;
    }
  }
  return bundle;
}

export function insertPageBundleCommand(
  doc: Doc,
  bundle: PageBundle,
  index: number,
  label: string,
): EditCommand {
  const at = clampIndex(index, doc.pages.length);
  const pages = [...doc.pages.slice(0, at), ...bundle.pages, ...doc.pages.slice(at)];
  const before = doc.pages;
  const keys = bundle.pages.map((p) => p.key);
  const sources = sourceMap(bundle.sources);
  const data = pageDataPart(bundle);
  return {
    label,
    apply: (d) =>
      mergePageData(
        { ...d, sources: { ...d.sources, ...sources }, pages, formValues: { ...d.formValues, ...bundle.formValues } },
        data,
      ),
    revert: (d) => dropPageData({ ...d, pages: before }, keys),
  };
}
