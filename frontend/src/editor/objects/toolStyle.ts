// The current tool defaults, the part of them that survives a restart, and
// how a style change lands on each kind of object.
import { readKey, writeKey } from "../../core/localStore";
import type { MarkKind, OverlayObject, TextAlign } from "../../model/records";
import { textBoxDefaults } from "../../model/layout";
import { fitTextBoxHeight } from "./textBoxes";

export type ToolId =
  | "select"
  | "edittext"
  | "text"
  | "highlight"
  | "ink"
  | "shape"
  | "image"
  | "sign"
  | "whiteout"
  | "note"
  | "stamp"
  | "crop"
  | "redact"
  | "mark";

export interface StampStyle {
  label: string;
  color: string;
  sub?: string;
}

export interface ToolStyle {
  fontFamily: string;
  fontSize: number;
  color: string;
  bold: boolean;
  italic: boolean;
  underline: boolean;
  strike: boolean;
  align: TextAlign;
  lineHeight: number;
  letterSpacing: number;
  textBg: string | null;
  textBorder: string | null;
  textBorderWidth: number;
  textPadding: number;
  opacity: number;
  strokeWidth: number;
  fill: string | null;
  highlightColor: string;
  highlightOpacity: number;
  whiteoutColor: string;
  shape: "rect" | "ellipse" | "line" | "arrow";
  mark: MarkKind;
  markColor: string;
  markSize: number;
  markupColor: string;
  noteColor: string;
  stamp: StampStyle;
}

export type StylePatch = Partial<ToolStyle>;

export const toolStyleKey = "vno-pdf-tool-style";
export const authorKey = "vno-pdf-author";

export const defaultToolStyle: Readonly<ToolStyle> = Object.freeze({
  fontFamily: "helvetica",
  fontSize: 14,
  color: "#111111",
  bold: false,
  italic: false,
  underline: false,
  strike: false,
  align: "left",
  lineHeight: textBoxDefaults.lineHeight,
  letterSpacing: 0,
  textBg: null,
  textBorder: null,
  textBorderWidth: 1,
  textPadding: textBoxDefaults.padding,
  opacity: 1,
  strokeWidth: 2,
  fill: null,
  highlightColor: "#ffe600",
  highlightOpacity: 0.45,
  whiteoutColor: "#ffffff",
  shape: "rect",
  mark: "check",
  markColor: "#111111",
  markSize: 14,
  markupColor: "#e53935",
  noteColor: "#ffd54f",
  stamp: Object.freeze({ label: "APPROVED", color: "#2e7d32" }),
});

// Opacity, fill, whiteout colour and stamp start afresh with every editor.
export const persistedStyleFields = [
  "fontFamily",
  "fontSize",
  "color",
  "bold",
  "italic",
  "underline",
  "strike",
  "align",
  "lineHeight",
  "letterSpacing",
  "textBg",
  "textBorder",
  "textBorderWidth",
  "textPadding",
  "strokeWidth",
  "highlightColor",
  "highlightOpacity",
  "shape",
  "mark",
  "markColor",
  "markSize",
  "markupColor",
  "noteColor",
] as const satisfies readonly (keyof ToolStyle)[];

function freshDefaults(): ToolStyle {
  return { ...defaultToolStyle, stamp: { ...defaultToolStyle.stamp } };
}

export function loadToolStyle(): ToolStyle {
  const style = freshDefaults();
  const text = readKey(toolStyleKey) ?? "{}";
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return style;
  }
  if (!stored || typeof stored !== "object" || Array.isArray(stored)) return style;
  const values = stored as Record<string, unknown>;
  const out = style as unknown as Record<string, unknown>;
  // Field by field: one bad value costs that field, not the whole style. Null
  // is a value only of the fields that may be "none" (the text box colours);
  // a null size or colour elsewhere would make boxes that can't be laid out.
  for (const field of persistedStyleFields) {
    const value = values[field];
    const fallback = defaultToolStyle[field];
    if (value === undefined) continue;
    if (fallback === null ? value === null || typeof value === "string" : typeof value === typeof fallback) {
      out[field] = value;
    }
  }
  return style;
}

export function saveToolStyle(style: ToolStyle): void {
  const kept: Record<string, unknown> = {};
  for (const field of persistedStyleFields) kept[field] = style[field];
  writeKey(toolStyleKey, JSON.stringify(kept));
}

export function loadAuthorName(): string {
  return (readKey(authorKey) ?? "").trim();
}

export function saveAuthorName(text: string): void {
  writeKey(authorKey, text.trim());
}

const two = (n: number) => String(n).padStart(2, "0");

export function fillDateTime(text: string, now: Date = new Date()): string {
  const date = now.toLocaleDateString();
  const time = `${two(now.getHours())}:${two(now.getMinutes())}`;
  return text.replaceAll("{date}", date).replaceAll("{time}", time);
}

function has<K extends keyof ToolStyle>(patch: StylePatch, field: K): patch is StylePatch & Record<K, ToolStyle[K]> {
  return patch[field] !== undefined;
}

export function applyStyleToObject(object: OverlayObject, patch: StylePatch): OverlayObject {
  const o = { ...object } as OverlayObject;
  if (has(patch, "opacity") && o.kind !== "highlight") o.opacity = patch.opacity;
  switch (o.kind) {
    case "text": {
      if (has(patch, "fontFamily")) o.fontFamily = patch.fontFamily;
      if (has(patch, "fontSize")) o.fontSize = patch.fontSize;
      if (has(patch, "color")) o.color = patch.color;
      if (has(patch, "bold")) o.bold = patch.bold;
      if (has(patch, "italic")) o.italic = patch.italic;
      if (has(patch, "align")) o.align = patch.align;
      if (has(patch, "underline")) o.underline = patch.underline;
      if (has(patch, "strike")) o.strike = patch.strike;
      if (has(patch, "lineHeight")) o.lineHeight = patch.lineHeight;
      if (has(patch, "letterSpacing")) o.letterSpacing = patch.letterSpacing;
      // A colour field of a text box may be null: "no background" is a value.
      if (patch.textBg !== undefined) o.bg = patch.textBg;
      if (patch.textBorder !== undefined) o.border = patch.textBorder;
      if (has(patch, "textBorderWidth")) o.borderWidth = patch.textBorderWidth;
      if (has(patch, "textPadding")) o.padding = patch.textPadding;
      return fitTextBoxHeight(o);
    }
    case "ink":
    case "line":
    case "arrow":
      if (has(patch, "color")) o.color = patch.color;
      if (has(patch, "strokeWidth")) o.strokeWidth = patch.strokeWidth;
      return o;
    case "rect":
    case "ellipse":
      if (has(patch, "color")) o.color = patch.color;
      if (has(patch, "strokeWidth")) o.strokeWidth = patch.strokeWidth;
      if (patch.fill !== undefined) o.fill = patch.fill;
      return o;
    case "highlight":
      if (has(patch, "highlightColor")) o.color = patch.highlightColor;
      if (has(patch, "highlightOpacity")) o.opacity = patch.highlightOpacity;
      return o;
    case "whiteout":
      if (has(patch, "whiteoutColor")) o.color = patch.whiteoutColor;
      return o;
    case "markup":
      if (o.style === "highlight") {
        if (has(patch, "highlightColor")) o.color = patch.highlightColor;
        if (has(patch, "highlightOpacity")) o.opacity = patch.highlightOpacity;
      } else if (has(patch, "markupColor")) o.color = patch.markupColor;
      return o;
    case "note":
      if (has(patch, "noteColor")) o.color = patch.noteColor;
      return o;
    case "stamp":
      if (has(patch, "stamp")) {
        o.label = patch.stamp.label;
        o.color = patch.stamp.color;
        if (patch.stamp.sub) o.sub = fillDateTime(patch.stamp.sub);
        else delete o.sub;
      }
      return o;
    case "mark": {
      const before = object as typeof o;
      if (has(patch, "markColor")) o.color = patch.markColor;
      if (has(patch, "strokeWidth")) o.strokeWidth = patch.strokeWidth;
      if (has(patch, "mark")) o.mark = patch.mark;
      if (has(patch, "markSize") && before.mark !== "line") {
        const f = patch.markSize / Math.max(before.width, before.height, 0.1);
        o.width = before.width * f;
        o.height = before.height * f;
        o.x = before.x + (before.width - o.width) / 2;
        o.y = before.y + (before.height - o.height) / 2;
        o.strokeWidth = before.strokeWidth * f;
      }
      return o;
    }
    default:
      return o;
  }
}
