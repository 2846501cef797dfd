// The in-memory document: `Doc` (one open document), `Source` (one loaded
// PDF) and `PageRef` (one page of a document), with the page-box geometry
// every view shares. All measures are PDF points; a `Doc` is never mutated.

import type { PDFDocumentProxy } from "pdfjs-dist";

import type { Decorations, DocumentMeta, OcrPageText, OverlayObject, TextEdit } from "./records";

export type { ImageAsset } from "./records";
import { geometryOf, type PageGeometry, type Rect } from "./geometry";

/** Points per pixel of an image placed as a page (72 / 96). */
export const pxToPt = 0.75;

/** Size used for a page whose source or size is unknown (US Letter). */
export const fallbackPageWidth = 612;
export const fallbackPageHeight = 792;

export type Rotation = 0 | 90 | 180 | 270;

/** A rectangle in the page's unrotated frame, from the top-left corner of the uncropped box. */
export type Crop = Rect;

/** One page of a source: the renderer's view box size and the page's own rotation. */
export interface SourcePageSize {
  width: number;
  height: number;
  rotate: Rotation;
}

export interface SrcPageRef {
  kind: "src";
  key: string;
  srcId: string;
  srcIndex: number;
  rotation: Rotation;
  crop?: Crop;
}

export interface BlankPageRef {
  kind: "blank";
  key: string;
  width: number;
  height: number;
  rotation: Rotation;
  crop?: Crop;
}

export type PageRef = SrcPageRef | BlankPageRef;

/** Which file a path names and how it stands: what tells a change by another program. */
export interface FileState {
  /** "device:inode". */
  identity: string;
  size: number;
  /** Seconds and nanoseconds since 1970, as text. */
  modified: string;
  /** How many names the file has. */
  links: number;
  /** SHA-256 of the bytes, when asked for. */
  digest?: string;
}

/** One loaded PDF. Never changed after loading; replaced whole when its bytes change. */
export interface Source {
  id: string;
  name: string;
  path?: string;
  /** The bytes as loaded, still encrypted when the file is. */
  bytes: Uint8Array;
  pdf: PDFDocumentProxy;
  pageCount: number;
  sizes: SourcePageSize[];
  /** The password typed to open it; absent when none was asked. */
  password?: string;
  /**
   * Made from the decrypted bytes of a password-protected source (copied
   * pages, converted or rebuilt bytes). It holds no password itself, yet its
   * content must be treated like the protected original's.
   */
  protectedOrigin?: boolean;
  /**
   * A page rebuilt from another source's page (a redacted page): that page.
   * The file it came from keeps supplying the document's properties, and
   * its bookmarks and links to that page lead to the rebuilt one.
   */
  rebuiltFrom?: { srcId: string; srcIndex: number };
  hasForms: boolean;
  /**
   * The file carries signatures (signature values, or /SigFlags saying so):
   * the names of its signature fields, as many as could be read. A save
   * that rewrites the file invalidates them.
   */
  signatures?: string[];
  /** The file at `path` as it stood just before its bytes were read. */
  diskState?: FileState;
  /**
   * For bytes made from the file at `path` (its pages turned grayscale, say):
   * the source read from that file, which still tells what the file holds.
   */
  readFrom?: Source;
}

/** True when the source's content came from a file that needed a password. */
export function isProtectedSource(source: Source): boolean {
  return source.password !== undefined || source.protectedOrigin === true;
}

/** The sources some current page names, in the document's source order. */
export function usedSources(doc: Doc): Source[] {
  const named = new Set<string>();
  for (const page of doc.pages) if (page.kind === "src") named.add(page.srcId);
  return Object.values(doc.sources).filter((s) => named.has(s.id));
}

/** Marks a source made from `origin`'s content as protected when `origin` is. */
export function carryProtection(origin: Source, derived: Source): Source {
  if (isProtectedSource(origin)) derived.protectedOrigin = true;
  return derived;
}

/** A form field value typed by the user. */
export type FormValue = string | boolean | string[];

/** Key of `Doc.formValues`: "<source id>::<field name>". */
export function formValueKey(srcId: string, fieldName: string): string {
  return `${srcId}::${fieldName}`;
}

export interface Doc {
  id: string;
  title: string;
  path?: string;
  writtenPath?: string;
  /** By source id, in loading order. */
  sources: Record<string, Source>;
  pages: PageRef[];
  /** By page key. Entries of removed pages stay so an undo brings them back. */
  overlays: Record<string, OverlayObject[]>;
  textEdits: Record<string, TextEdit[]>;
  formValues: Record<string, FormValue>;
  ocrText?: Record<string, OcrPageText>;
  decorations?: Decorations;
  meta?: DocumentMeta;
  history: History;
  dirty: boolean;
  savedTop: EditCommand | null;
  neverSaved: boolean;
  /**
   * Restored work: the SHA-256 of what its file held when the work was
   * autosaved. Saving in place asks first when the file holds something else.
   */
  diskCheck?: string;
}

/** One undoable change: two pure functions that turn one `Doc` into the next and back. */
export interface EditCommand {
  // In the user's words, e.g. "Rotate right".
  label: string;
  // Edits with one key made in quick succession become one undo step.
  mergeKey?: string;
  apply(doc: Doc): Doc;
  revert(doc: Doc): Doc;
  // Set by the history when the entry is recorded (ms since the epoch).
  time?: number;
}

export interface History {
  // Oldest first.
  undo: EditCommand[];
  // The most recently undone last.
  redo: EditCommand[];
}

export interface PasswordRequest {
  name: string;
  /** True when the previous password was wrong. */
  retry: boolean;
  /** The typed password, or null when the user cancels. */
  resolve: (password: string | null) => void;
}

export class PasswordRequiredError extends Error {
  constructor(name: string) {
    super(`${name} is password-protected and wasn't opened.`);
    this.name = "PasswordRequiredError";
  }
}

/** Snaps any angle to a quarter turn: halves round up, result in 0..270. */
export function normalizeRotation(degrees: number): Rotation {
  if (!Number.isFinite(degrees)) return 0;
  const quarter = Math.floor(degrees / 90 + 0.5) * 90;
  return (((quarter % 360) + 360) % 360) as Rotation;
}

export interface PageBox {
  width: number;
  height: number;
  rotation: Rotation;
}

/** The uncropped, unrotated page with its total rotation. */
export function pageBox(doc: Doc, page: PageRef): PageBox {
  if (page.kind === "blank") {
    return { width: page.width, height: page.height, rotation: normalizeRotation(page.rotation) };
  }
  const size = doc.sources[page.srcId]?.sizes[page.srcIndex];
  if (!size) return { width: fallbackPageWidth, height: fallbackPageHeight, rotation: 0 };
  return {
    width: size.width,
    height: size.height,
    rotation: normalizeRotation(size.rotate + page.rotation),
  };
}

/** The page as shown: the crop (or whole box), turned by the total rotation. */
export function displaySize(doc: Doc, page: PageRef): PageBox {
  const box = pageBox(doc, page);
  const width = page.crop ? page.crop.width : box.width;
  const height = page.crop ? page.crop.height : box.height;
  const turned = box.rotation === 90 || box.rotation === 270;
  return turned
    ? { width: height, height: width, rotation: box.rotation }
    : { width, height, rotation: box.rotation };
}

/** The page's box, shown size, rotation and the centre of what is shown. */
export function pageGeometry(doc: Doc, page: PageRef): PageGeometry {
  const box = pageBox(doc, page);
  return geometryOf(box.width, box.height, box.rotation, page.crop);
}
