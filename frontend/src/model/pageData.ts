// The one list of a document's page-keyed data: every map of a `Doc` whose
// entries belong to one page (by its key) and follow that page wherever it
// goes. Page commands (duplicate, delete, move, copy to another document), the
// export job, recovery snapshots and restore all read this list, so none of
// them names a kind by hand.
//
// A new kind of page data (comments, redaction marks, ...):
//   1. add its field to `Doc` (model.ts) and its value type to `PageDataValues`
//      below; the compile-time check under it fails until both agree;
//   2. add one `PageDataKind` row to `pageDataKinds`, saying how a copied page
//      copies its value and whether the value may hold byte arrays;
//   3. nothing else: duplicate, delete, move, copy to another document, the
//      export job (`ExportJob`), snapshots and restore pick it up from here.
//      The build worker still has to draw it, from `job.<field>[page.key]`.
//
// Entries of removed pages stay in their maps, so an undo brings them back;
// only entries of current pages are exported or written to a snapshot.

import { makeId } from "./ids";
import type { Doc, PageRef } from "./model";
import type { OcrPageText, OverlayObject, TextEdit } from "./records";

/** The value one page holds in each kind's map, by the `Doc` field that holds the map. */
export interface PageDataValues {
  overlays: OverlayObject[];
  textEdits: TextEdit[];
  ocrText: OcrPageText;
}

export type PageDataField = keyof PageDataValues;

/** Every kind's map, by field: page key -> value. */
export type PageDataMaps = { [F in PageDataField]: Record<string, PageDataValues[F]> };

// `Doc` must hold exactly these maps (optional or not): a kind added on one side only fails here.
type DocMaps = { [F in PageDataField]-?: NonNullable<Doc[F]> };
const docHoldsEveryKind: DocMaps extends PageDataMaps ? (PageDataMaps extends DocMaps ? true : never) : never = true;
void docHoldsEveryKind;

export interface PageDataKind<F extends PageDataField = PageDataField> {
  field: F;
  /**
   * True when every `Doc` has the map (it starts empty); false when it is
   * absent until the first entry arrives. Snapshots and export jobs keep
   * the difference: an optional map that a document lacks is left out.
   */
  always: boolean;
  /** The value for a copy of the page (duplicate, copy to another document); undefined leaves the copy without. */
  copy(value: PageDataValues[F]): PageDataValues[F] | undefined;
  /** The values may hold byte arrays, which snapshots store once as blobs. */
  bytes: boolean;
}

function kind<F extends PageDataField>(row: PageDataKind<F>): PageDataKind<F> {
  return row;
}

export const pageDataKinds: readonly PageDataKind[] = [
  // Each copied object gets its own id: later commands name objects by id.
  kind({
    field: "overlays",
    always: true,
    bytes: true,
    copy: (objects) => (objects.length ? objects.map((o) => ({ ...o, id: makeId("ov") })) : undefined),
  }),
  kind({
    field: "textEdits",
    always: true,
    bytes: false,
    copy: (edits) => (edits.length ? edits.map((e) => ({ ...e })) : undefined),
  }),
  // Recognised words are never edited in place: the copy may share them.
  kind({ field: "ocrText", always: false, bytes: false, copy: (text) => text }),
];

/** The fields every `Doc` has; the others appear with their first entry. */
export type AlwaysPageDataField = { [F in PageDataField]-?: undefined extends Doc[F] ? never : F }[PageDataField];

/**
 * Each kind as a snapshot stores it: [page key, value] pairs of current pages,
 * in page order, byte arrays replaced by blob references.
 */
export type SnapshotPageData = { [F in AlwaysPageDataField]: [string, unknown][] } & {
  [F in Exclude<PageDataField, AlwaysPageDataField>]?: [string, unknown][];
};

/** Some of each kind's entries (a kind with no entries may be missing). */
export type PageDataPart = Partial<PageDataMaps>;

function mapOf<F extends PageDataField>(doc: Doc, field: F): Record<string, PageDataValues[F]> | undefined {
  return doc[field] as Record<string, PageDataValues[F]> | undefined;
}

function has(map: object | undefined, key: string): boolean {
  return map !== undefined && Object.prototype.hasOwnProperty.call(map, key);
}

/** The empty maps a new document starts with. */
export function emptyPageData(): Pick<Doc, AlwaysPageDataField> {
  const out: Record<string, object> = {};
  for (const k of pageDataKinds) if (k.always) out[k.field] = {};
  return out as Pick<Doc, AlwaysPageDataField>;
}

/**
 * Copies the data of page `from` to page `to` for each pair (`to` may live in
 * another document): each kind's `copy` decides what the copy holds.
 */
export function copyPageData(doc: Doc, pairs: readonly (readonly [from: string, to: string])[]): PageDataMaps {
  const out = {} as Record<PageDataField, Record<string, unknown>>;
  for (const k of pageDataKinds) {
    const map = mapOf(doc, k.field);
    const copies: Record<string, unknown> = {};
    for (const [from, to] of pairs) {
      if (!has(map, from)) continue;
      const value = (k.copy as (v: unknown) => unknown)(map![from]);
      if (value !== undefined) copies[to] = value;
    }
    out[k.field] = copies;
  }
  return out as PageDataMaps;
}

/** The document with `part`'s entries added (an optional map appears only when it gets entries). */
export function mergePageData(doc: Doc, part: PageDataPart): Doc {
  let next = doc;
  for (const k of pageDataKinds) {
    const entries = part[k.field];
    if (!entries || Object.keys(entries).length === 0) continue;
    next = { ...next, [k.field]: { ...(mapOf(next, k.field) ?? {}), ...entries } };
  }
  return next;
}

/** The document without the entries of these page keys, in every kind. */
export function dropPageData(doc: Doc, keys: readonly string[]): Doc {
  let next = doc;
  for (const k of pageDataKinds) {
    const map = mapOf(next, k.field);
    if (!map || !keys.some((key) => has(map, key))) continue;
    const kept = { ...map };
    for (const key of keys) delete kept[key];
    next = { ...next, [k.field]: kept };
  }
  return next;
}

/** The entries of one map that belong to current pages, in page order. */
export function currentEntries<T>(pages: readonly PageRef[], map: Record<string, T> | undefined): [string, T][] {
  if (!map) return [];
  const out: [string, T][] = [];
  for (const page of pages) if (has(map, page.key)) out.push([page.key, map[page.key]!]);
  return out;
}

/**
 * The entries of current pages, in page order, of each kind the document
 * holds (every `always` kind; an optional one only when the document has it).
 */
export function currentPageData(doc: Doc): { [F in PageDataField]?: [string, PageDataValues[F]][] } {
  const out: Record<string, unknown> = {};
  for (const k of pageDataKinds) {
    const map = mapOf(doc, k.field);
    if (k.always || map !== undefined) out[k.field] = currentEntries(doc.pages, map);
  }
  return out;
}

/** The same as `currentPageData`, each kind as a map again (the export job's form). */
export function currentPageMaps(doc: Doc): PageDataPart {
  const out: Record<string, unknown> = {};
  for (const [field, entries] of Object.entries(currentPageData(doc))) out[field] = Object.fromEntries(entries);
  return out as PageDataPart;
}

/** Only the page-data maps of a larger record (a bundle of copied pages, an export job). */
export function pageDataPart(from: PageDataPart): PageDataPart {
  const out: Record<string, unknown> = {};
  for (const k of pageDataKinds) if (from[k.field] !== undefined) out[k.field] = from[k.field];
  return out as PageDataPart;
}

/**
 * The snapshot form of the document's page data, `always` kinds or the others:
 * a snapshot writes the first group before its form values and the second
 * after them, the order its members have always had. `replaceBytes` turns the
 * byte arrays of a kind that may hold them into blob references.
 */
export async function snapshotPageData(
  doc: Doc,
  always: boolean,
  replaceBytes: (value: unknown) => Promise<unknown>,
): Promise<Partial<SnapshotPageData>> {
  const current = currentPageData(doc);
  const out: Record<string, unknown> = {};
  for (const k of pageDataKinds) {
    const entries = current[k.field];
    if (k.always !== always || entries === undefined) continue;
    out[k.field] = k.bytes ? await replaceBytes(entries) : entries;
  }
  return out;
}

/**
 * The maps of a restored document from a snapshot's page data: every `always`
 * kind (empty when the snapshot lacks it), an optional one only when stored.
 * `restoreBytes` turns blob references back into the stored bytes.
 */
export async function restorePageData(
  stored: Partial<SnapshotPageData>,
  restoreBytes: (value: unknown) => Promise<unknown>,
): Promise<PageDataPart & Pick<Doc, AlwaysPageDataField>> {
  const out: Record<string, unknown> = {};
  for (const k of pageDataKinds) {
    const value: unknown = stored[k.field];
    if (value === undefined && !k.always) continue;
    const pairs = Array.isArray(value) ? (value as [string, unknown][]) : [];
    out[k.field] = Object.fromEntries((k.bytes ? await restoreBytes(pairs) : pairs) as [string, unknown][]);
  }
  return out as PageDataPart & Pick<Doc, AlwaysPageDataField>;
}
