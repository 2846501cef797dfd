// The records a document carries besides its pages: objects added to pages,
// retyped runs of existing text, page decorations, document properties and
// recognised words. They travel unchanged in the export job and in recovery
// snapshots, so the field names are a wire format: don't rename them.
//
// Positions are PDF points from the top-left of the page's crop box on the
// unrotated page, y downwards. Colours are "#rrggbb".
import type { FontRef } from "./text/fontCatalogue";
import type { Matrix, Rect } from "./geometry";

export type { Matrix, Rect } from "./geometry";

/** An image for image objects and watermarks. */
export interface ImageAsset {
  bytes: Uint8Array;
  mime: "image/png" | "image/jpeg";
  w: number;
  h: number;
}

export interface ObjectComment {
  text: string;
  author: string;
  time: number;
  resolved?: boolean;
}

interface ObjectBase extends Rect {
  id: string;
  // Clockwise degrees about the box centre, as the page is seen unrotated.
  rotation: number;
  opacity: number;
  locked?: boolean;
}

export type TextAlign = "left" | "center" | "right";

export interface TextObject extends ObjectBase {
  kind: "text";
  text: string;
  fontFamily: string;
  fontSize: number;
  color: string;
  align: TextAlign;
  bold: boolean;
  italic: boolean;
  underline: boolean;
  strike: boolean;
  lineHeight?: number;
  letterSpacing?: number;
  bg: string | null;
  border: string | null;
  borderWidth?: number;
  padding?: number;
}

export interface HighlightObject extends ObjectBase {
  kind: "highlight";
  color: string;
}

export interface WhiteoutObject extends ObjectBase {
  kind: "whiteout";
  color: string;
}

export interface RedactObject extends ObjectBase {
  kind: "redact";
  /** The search whose match it covers ("Redact all"): once applied, the page must no longer match it. */
  find?: RedactSearch;
}

export interface RedactSearch {
  query: string;
  matchCase: boolean;
  wholeWord: boolean;
  /** How many marks the search placed on the page: with fewer left, the user kept some matches. */
  placed?: number;
}

export interface ShapeObject extends ObjectBase {
  kind: "rect" | "ellipse";
  color: string;
  strokeWidth: number;
  fill: string | null;
}

export interface LineObject extends ObjectBase {
  kind: "line" | "arrow";
  // End points as fractions of the box.
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  color: string;
  strokeWidth: number;
}

export interface InkObject extends ObjectBase {
  kind: "ink";
  // Each stroke is a flat x0, y0, x1, y1, ... list of fractions of the box.
  strokes: number[][];
  color: string;
  strokeWidth: number;
}

export interface ImageObject extends ObjectBase {
  kind: "image" | "signature";
  assetId: string;
  bytes: Uint8Array;
  mime: "image/png" | "image/jpeg";
}

export interface NoteObject extends ObjectBase {
  kind: "note";
  color: string;
  comment: ObjectComment;
}

export interface StampObject extends ObjectBase {
  kind: "stamp";
  label: string;
  sub?: string;
  color: string;
}

export type MarkKind = "check" | "cross" | "dot" | "circle" | "line" | "checkbox";

export interface MarkObject extends ObjectBase {
  kind: "mark";
  mark: MarkKind;
  color: string;
  strokeWidth: number;
}

export type MarkupStyle = "highlight" | "underline" | "strike" | "squiggly";

export interface MarkupObject extends ObjectBase {
  kind: "markup";
  style: MarkupStyle;
  color: string;
  // In box position.
  rects: Rect[];
  text: string;
  comment?: ObjectComment;
}

export type OverlayObject =
  | TextObject
  | HighlightObject
  | WhiteoutObject
  | RedactObject
  | ShapeObject
  | LineObject
  | InkObject
  | ImageObject
  | NoteObject
  | StampObject
  | MarkObject
  | MarkupObject;

export type OverlayKind = OverlayObject["kind"];

/** The objects of one kind (a shape of kind "rect" is a `ShapeObject` whose kind is "rect"). */
export type OverlayOf<K extends OverlayKind> = OverlayObject & { kind: K };

// Every kind, in the order the editor lists them. The tables of what each
// kind draws, writes and shows are keyed by it; tests check their keys
// against this list, and the check below keeps the list whole.
export const overlayKinds = [
  "text",
  "highlight",
  "whiteout",
  "redact",
  "rect",
  "ellipse",
  "line",
  "arrow",
  "ink",
  "image",
  "signature",
  "note",
  "stamp",
  "mark",
  "markup",
] as const satisfies readonly OverlayKind[];

/** True for a list that holds every kind, never for one that misses any. */
export type ListsEveryKind<L extends readonly OverlayKind[]> = Exclude<OverlayKind, L[number]> extends never ? true : never;

// A kind missing from the list fails here.
const listsEveryKind: ListsEveryKind<typeof overlayKinds> = true;
void listsEveryKind;

// One retyped run of existing page text.
export interface TextEdit {
  // The id of the text run it replaces.
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
  // Measured from the top, like y.
  baseline: number;
  original: string;
  text: string;
  size: number;
  color: string;
  bgColor: string;
  font: FontRef;
  fontFamily: string | null;
}

// ---- decorations ---------------------------------------------------------------

export type DecorationPos = "tl" | "tc" | "tr" | "bl" | "bc" | "br";

export interface DecorationText {
  id: string;
  enabled: boolean;
  // Placeholders: {n} {total} {date} {filename} {bates}.
  text: string;
  pos: DecorationPos;
}

export interface BatesFormat {
  prefix: string;
  suffix: string;
  start: number;
  digits: number;
}

export interface DecorationWatermark {
  enabled: boolean;
  kind: "text" | "image";
  text: string;
  image?: ImageAsset;
  // Text: the font size. Image: its width as a fraction of the page width.
  size: number;
  opacity: number;
  // Degrees counter-clockwise.
  rotation: number;
  layout: "center" | "tile";
  under: boolean;
  color: string;
}

export interface Decorations {
  texts: DecorationText[];
  font: "helvetica" | "times" | "courier";
  bold: boolean;
  size: number;
  color: string;
  margin: number;
  start: number;
  skipFirst: number;
  bates: BatesFormat;
  watermark: DecorationWatermark;
}

// A fresh set each call, so callers may change what they get.
export function defaultDecorations(): Decorations {
  return {
    texts: [],
    font: "helvetica",
    bold: false,
    size: 10,
    color: "#333333",
    margin: 28,
    start: 1,
    skipFirst: 0,
    bates: { prefix: "", suffix: "", start: 1, digits: 6 },
    watermark: {
      enabled: false,
      kind: "text",
      text: "CONFIDENTIAL",
      size: 72,
      opacity: 0.15,
      rotation: 45,
      layout: "center",
      under: false,
      color: "#c62828",
    },
  };
}

// ---- document properties and recognised text ------------------------------------

export interface DocumentMeta {
  title?: string;
  author?: string;
  subject?: string;
  // Keywords separated by commas or semicolons.
  keywords?: string;
  creator?: string;
  // The saved document gets no title at all.
  strip?: boolean;
}


export interface OcrWord {
  text: string;
  // Box in recognition-image pixels, y downwards.
  x0: number;
  y0: number;
  x1: number;
  y1: number;
  conf: number;
  baseline: number;
  size: number;
  line: number;
}

// All the editor stores per page and all the worker reads.
export interface OcrPageText {
  words: OcrWord[];
  // From image pixels to page position.
  toPage: Matrix;
}

