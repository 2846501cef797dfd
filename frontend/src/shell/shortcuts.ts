// The keyboard-shortcut list, by group. "Everywhere" keys are the frame's;
// the other groups belong to the editor. Each row names the actions whose
// keys it describes, and is listed only while every one of them is in an
// action table (a gesture row names the actions its gesture performs): a key
// shown here is a key that works. A row for an action still to be built
// stays here and shows up once its action joins the editor's table.

import { actionsOf } from "../actions/actionTable";
import { editorActions } from "../editor/actions/editorActions";
import { appActions } from "./appActions";

export interface ShortcutRow {
  keys: string;
  description: string;
  actions: string[];
}

export interface ShortcutGroup {
  group: string;
  rows: ShortcutRow[];
}

const row = (keys: string, description: string, ...actions: string[]): ShortcutRow => ({ keys, description, actions });

export const shortcutRows: ShortcutGroup[] = [
  {
    group: "Everywhere",
    rows: [
      row("Ctrl+K", "Command palette", "app.palette"),
      row("F1 or ?", "This list", "app.shortcuts"),
      row("Ctrl+O", "Open files", "app.open"),
      row("Ctrl+N", "New blank PDF", "app.new"),
      row("Ctrl+Tab / Ctrl+Shift+Tab", "Next / previous document", "app.nextdoc", "app.prevdoc"),
      row("Ctrl+W", "Close document", "app.close"),
    ],
  },
  {
    group: "Document",
    rows: [
      row("Ctrl+S / Ctrl+Shift+S", "Save / Save as", "ed.save", "ed.saveas"),
      row("Ctrl+P", "Print", "ed.print"),
      row("Ctrl+F, F3, Shift+F3", "Find, next, previous", "ed.find", "ed.findnext", "ed.findprev"),
      row("Ctrl+Z / Ctrl+Y", "Undo / redo", "ed.undo", "ed.redo"),
      row("Ctrl+G", "Go to page", "ed.goto"),
      row("Home / End", "First / last page", "ed.first", "ed.last"),
      row("Alt+Left / Alt+Right", "Back / forward", "ed.back", "ed.forward"),
      row("F5", "Present full screen", "ed.present"),
    ],
  },
  {
    group: "Zoom",
    rows: [
      row("Ctrl + / Ctrl -", "Zoom in / out", "ed.zoomin", "ed.zoomout"),
      row("Ctrl+0 / Ctrl+1 / Ctrl+2", "Fit width / actual size / fit page", "ed.fitwidth", "ed.actualsize", "ed.fitpage"),
      // The viewer zooms under Ctrl+wheel with the same steps.
      row("Ctrl+wheel", "Zoom at the pointer", "ed.zoomin", "ed.zoomout"),
    ],
  },
  {
    group: "Tools",
    rows: [
      row("V", "Select", "ed.tool.select"),
      row("T", "Add text", "ed.tool.text"),
      row("E", "Edit existing text", "ed.tool.edittext"),
      row("H / D / S / W", "Highlight / draw / shapes / whiteout", "ed.tool.highlight", "ed.tool.ink", "ed.tool.shape", "ed.tool.whiteout"),
      row("N / P", "Sticky note / stamp", "ed.tool.note", "ed.tool.stamp"),
      row(
        "K X . O L B",
        "Check, X, dot, circle, line, box marks",
        "ed.mark.check",
        "ed.mark.cross",
        "ed.mark.dot",
        "ed.mark.circle",
        "ed.mark.line",
        "ed.mark.checkbox",
      ),
      row("C / R", "Crop / redact", "ed.tool.crop", "ed.tool.redact"),
      row("Esc", "Back to Select", "ed.escape"),
    ],
  },
  {
    group: "Objects",
    rows: [
      row("Ctrl+C / X / V", "Copy / cut / paste", "ed.copy", "ed.cut", "ed.paste"),
      row("Ctrl+D", "Duplicate", "ed.duplicate"),
      row("Arrows (Shift)", "Nudge 1pt (10pt)", "ed.nudge"),
      row("Shift+drag", "Select several (or drag on a blank area)", "ed.selectarea"),
      row("Ctrl+;", "Snapping on / off", "ed.snap"),
      row("Alt while dragging", "Flip snapping for that drag", "ed.snap"),
      row("Del", "Delete", "ed.delete"),
      row("Ctrl+B / I / U", "Bold / italic / underline while typing", "ed.bold", "ed.italic", "ed.underline"),
    ],
  },
];

/** The ids of every action of the frame's and the editor's tables. */
export function tableActionIds(): Set<string> {
  return new Set([...actionsOf(appActions), ...actionsOf(editorActions)].map((a) => a.id));
}

/** The list as shown: rows whose actions all exist, groups with at least one such row. */
export function shortcutGroups(ids: ReadonlySet<string> = tableActionIds()): ShortcutGroup[] {
  return shortcutRows
    .map((g) => ({ group: g.group, rows: g.rows.filter((r) => r.actions.every((id) => ids.has(id))) }))
    .filter((g) => g.rows.length > 0);
}
