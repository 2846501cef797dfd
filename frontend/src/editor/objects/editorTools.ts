// The editor's tools and Fill & Sign marks as the toolbar, the keys and the
// palette name them.
import type { MarkKind } from "../../model/records";
import type { IconName } from "../../ui/icons";
import type { ToolId } from "./toolStyle";

export interface ToolInfo {
  id: Exclude<ToolId, "mark">;
  label: string;
  icon: IconName;
  title: string;
  key?: string;
}

export const editorTools: readonly ToolInfo[] = [
  { id: "select", label: "Select", icon: "select", title: "Select, move and resize (V)", key: "v" },
  { id: "edittext", label: "Edit text", icon: "edit", title: "Edit existing text (E)", key: "e" },
  { id: "text", label: "Text", icon: "text", title: "Add a text box (T)", key: "t" },
  { id: "highlight", label: "Highlight", icon: "highlight", title: "Highlight (H)", key: "h" },
  { id: "ink", label: "Draw", icon: "pen", title: "Freehand drawing (D)", key: "d" },
  { id: "shape", label: "Shapes", icon: "shape", title: "Rectangle, ellipse, line, arrow (S)", key: "s" },
  { id: "image", label: "Image", icon: "image", title: "Place an image" },
  { id: "sign", label: "Sign", icon: "pen", title: "Place a saved signature" },
  { id: "whiteout", label: "Whiteout", icon: "whiteout", title: "Cover content with a white box (W)", key: "w" },
  { id: "note", label: "Note", icon: "comment", title: "Sticky-note comment (N)", key: "n" },
  { id: "stamp", label: "Stamp", icon: "stamp", title: "Approved, Draft, Paid... stamps (P)", key: "p" },
  { id: "crop", label: "Crop", icon: "crop", title: "Crop pages: drag the area to keep (C)", key: "c" },
  {
    id: "redact",
    label: "Redact",
    icon: "lock",
    title: "Mark areas for true redaction (R), then Document > Apply redactions",
    key: "r",
  },
];

export interface MarkInfo {
  id: MarkKind;
  // An ordinary character, shown in a symbol font.
  glyph: string;
  title: string;
  key: string;
}

export const markTools: readonly MarkInfo[] = [
  { id: "check", glyph: "\u2713", title: "Check mark", key: "k" },
  { id: "cross", glyph: "\u2717", title: "X mark", key: "x" },
  { id: "dot", glyph: "\u25CF", title: "Dot", key: "." },
  { id: "circle", glyph: "\u25EF", title: "Circle (around a word or option)", key: "o" },
  { id: "line", glyph: "\u2014", title: "Line / strike through a word", key: "l" },
  { id: "checkbox", glyph: "\u2611", title: "Box with check", key: "b" },
];

// ---- font sizes ---------------------------------------------------------------------------

export const fontSizeSteps: readonly number[] = [6, 8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 32, 36, 48, 64, 72, 96];

/** The next size of the steps up or down; between steps, the neighbouring one. */
export function stepFontSize(value: number, direction: 1 | -1): number {
  const next =
    direction > 0
      ? fontSizeSteps.find((s) => s > value + 0.01)
      : [...fontSizeSteps].reverse().find((s) => s < value - 0.01);
  return next ?? Math.min(200, Math.max(4, value + direction));
}
