// The current tool defaults and the part of them that survives a restart.
// How a style change lands on each kind of object is the kind's own
// (`applyStyleToObject` in objectKinds.ts).
import { readKey, writeKey } from "../../core/localStore";
import type { MarkKind, TextAlign } from "../../model/records";
import { textBoxDefaults } from "../../model/layout";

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
