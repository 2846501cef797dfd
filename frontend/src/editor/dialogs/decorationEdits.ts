// The logic of the decorations and properties dialogs, apart from their
// controls: reading number fields, editing rows, and what Apply does.
import { decorationsCommand, metaCommand } from "../../model/editCommands";
import type { EditCommand } from "../../model/history";
import type { Doc } from "../../model/model";
import type { DecorationPos, DecorationText, Decorations, DocumentMeta } from "../../model/records";

export interface DecorationRow {
  id: "number" | "header" | "footer" | "bates";
  label: string;
  text: string;
  pos: DecorationPos;
  slots: readonly DecorationPos[];
}

const allSlots: readonly DecorationPos[] = ["tl", "tc", "tr", "bl", "bc", "br"];

export const decorationRows: readonly DecorationRow[] = [
  { id: "number", label: "Page numbers", text: "Page {n} of {total}", pos: "bc", slots: allSlots },
  { id: "header", label: "Header", text: "{filename}", pos: "tc", slots: ["tl", "tc", "tr"] },
  { id: "footer", label: "Footer", text: "{date}", pos: "bl", slots: ["bl", "bc", "br"] },
  { id: "bates", label: "Bates number", text: "{bates}", pos: "br", slots: allSlots },
];

export const slotLabels: Record<DecorationPos, string> = {
  tl: "Top left",
  tc: "Top center",
  tr: "Top right",
  bl: "Bottom left",
  bc: "Bottom center",
  br: "Bottom right",
};

export const pageNumberPresets: readonly string[] = ["{n}", "Page {n}", "Page {n} of {total}", "{n} / {total}", "- {n} -"];

/** A preset as the select shows it: page 3 of 12. */
export function presetSample(preset: string): string {
  return preset.replaceAll("{n}", "3").replaceAll("{total}", "12");
}

/** The row as the document holds it, or its starting values while it isn't there. */
export function rowValue(d: Decorations, row: DecorationRow): DecorationText {
  return d.texts.find((t) => t.id === row.id) ?? { id: row.id, enabled: false, text: row.text, pos: row.pos };
}

/** The decorations with the row changed and moved to the end of `texts`. */
export function withRow(d: Decorations, row: DecorationRow, change: Partial<DecorationText>): Decorations {
  const next = { ...rowValue(d, row), ...change, id: row.id };
  return { ...d, texts: [...d.texts.filter((t) => t.id !== row.id), next] };
}

export type NumberField = "start" | "skipFirst" | "batesStart" | "digits";

/**
 * A number field's text as a whole number: its leading digits (leading spaces
 * and a sign allowed, anything after them ignored), else 0 (Digits: 1); then
 * at least 0, Digits between 1 and 12.
 */
export function readNumberField(field: NumberField, text: string): number {
  const m = /^\s*([+-]?\d+)/.exec(text);
  const value = m ? parseInt(m[1]!, 10) : field === "digits" ? 1 : 0;
  if (field === "digits") return Math.min(12, Math.max(1, value));
  return Math.max(0, value);
}

export function withNumberField(d: Decorations, field: NumberField, text: string): Decorations {
  const v = readNumberField(field, text);
  if (field === "batesStart") return { ...d, bates: { ...d.bates, start: v } };
  if (field === "digits") return { ...d, bates: { ...d.bates, digits: v } };
  return { ...d, [field]: v };
}

/** Whether the state draws anything: a row switched on with some text, or the watermark. */
export function decorationsShow(d: Decorations): boolean {
  return d.texts.some((t) => t.enabled && t.text.trim() !== "") || d.watermark.enabled;
}

// Byte arrays (a watermark image) compare by identity: the dialog keeps the
// image it was given unless a new one is chosen.
function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (a instanceof Uint8Array || b instanceof Uint8Array) return false;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a).filter((k) => (a as Record<string, unknown>)[k] !== undefined);
  const kb = Object.keys(b).filter((k) => (b as Record<string, unknown>)[k] !== undefined);
  if (ka.length !== kb.length) return false;
  return ka.every((k) => sameValue((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]));
}

/**
 * What Apply executes: the decorations when they draw something, else their
 * removal; nothing when the document would stay as it is, so Apply without a
 * change leaves no undo step and no unsaved mark.
 */
export function decorationsApply(doc: Doc, state: Decorations): EditCommand | null {
  const next = decorationsShow(state) ? state : undefined;
  if (next === undefined ? doc.decorations === undefined : sameValue(next, doc.decorations)) return null;
  return decorationsCommand(doc, next);
}

export type MetaField = "title" | "author" | "subject" | "keywords" | "creator";

export const metaFields: readonly { key: MetaField; label: string; placeholder?: string }[] = [
  { key: "title", label: "Title", placeholder: "Shown in the PDF reader's title bar" },
  { key: "author", label: "Author" },
  { key: "subject", label: "Subject" },
  { key: "keywords", label: "Keywords", placeholder: "Comma separated" },
  { key: "creator", label: "Creator", placeholder: "Vornelo PDF" },
];

/** What the properties dialog's Apply executes; nothing when the properties stay as they are. */
export function metaApply(doc: Doc, state: DocumentMeta): EditCommand | null {
  if (doc.meta !== undefined && sameValue(state, doc.meta)) return null;
  return metaCommand(doc, state);
}
