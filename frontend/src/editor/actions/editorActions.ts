// The editor's actions while it shows a document: their keys, palette rows
// and enabling rules. The workspace mounts the table with its current state
// (`EditorActionContext`) on every render; the frame's keys are tried first.

import type { Action, ActionTable } from "../../actions/actionTable";
import type { KeyPress } from "../../actions/keys";
import { fontCatalogue } from "../../core/renderer/fonts";
import { hasClipboard } from "../../model/objectSelection";
import { documentMenuItems, menuPaletteRows, pageMenuItems, viewMenuItems } from "./editorMenus";
import type { EditorStore } from "../objects/editorStore";
import type { EditorActionContext } from "./editorActionContext";
import { editorTools, markTools, stepFontSize } from "../objects/editorTools";
import { loadFontMetrics } from "../objects/textBoxes";
import { hasTextSelection } from "../layers/textSelection";
import { selectionMarkupStyles } from "../layers/selectionMarkups";
export type { DocDialog, EditorActionContext } from "./editorActionContext";

// A selection longer than this, or over several lines, is no query.
const maxFindSeed = 80;

/** Opens the find bar, seeded with the selected page text when that makes a query. */
export function openFind(find: EditorActionContext["find"], selected = currentSelectionText()): void {
  const text = selected.trim();
  if (text !== "" && text.length <= maxFindSeed && !/[\r\n]/.test(text)) find.show(text);
  else find.show();
}

function currentSelectionText(): string {
  return typeof window === "undefined" ? "" : (window.getSelection()?.toString() ?? "");
}

type TextStyleSource = Pick<EditorStore, "selectedObjects" | "style">;

/** The text style a font or size change starts from: the one selected text box, else the defaults. */
export function currentTextStyle(editor: TextStyleSource): {
  fontFamily: string;
  fontSize: number;
  bold: boolean;
  italic: boolean;
} {
  const sel = editor.selectedObjects;
  const one = sel.length === 1 && sel[0]!.kind === "text" ? sel[0]! : null;
  return one ?? editor.style;
}

export function chooseFont(editor: TextStyleSource & Pick<EditorStore, "applyStyle">, fontFamily: string): Promise<void> {
  const { bold, italic } = currentTextStyle(editor);
  // The face's metrics come first, so no box is ever laid out in a stand-in face.
  return loadFontMetrics(fontFamily, bold, italic)
    .catch(() => undefined)
    .then(() => editor.applyStyle({ fontFamily }));
}

// Every tool gets an entry: its key, its palette row. A plain letter keeps its default.
const toolEntries: Action<EditorActionContext>[] = editorTools.map((t) => ({
    id: `ed.tool.${t.id}`,
    label: `${t.label} tool`,
    group: "Tools",
    keywords: t.title,
    keepDefault: true,
    ...(t.key
      ? { keys: t.key.toUpperCase(), bindings: [{ key: t.key, ctrl: false, alt: false, typing: false }] }
      : {}),
    run: (c) => (t.id === "image" ? c.pickImage() : c.editor.setTool(t.id)),
  }));

/** The mark tool with that mark, which the next marks keep. */
export function chooseMark(editor: Pick<EditorStore, "setTool" | "setDefaults">, mark: (typeof markTools)[number]["id"]): void {
  editor.setTool("mark");
  editor.setDefaults({ mark });
}

const markEntries: Action<EditorActionContext>[] = markTools.map((m) => ({
  id: `ed.mark.${m.id}`,
  // "Check mark" and "X mark" say it already.
  label: /\bmark$/i.test(m.title) ? m.title : `${m.title} mark`,
  group: "Fill & Sign",
  keys: m.key.toUpperCase(),
  keepDefault: true,
  bindings: [{ key: m.key, ctrl: false, alt: false, typing: false }],
  run: (c) => chooseMark(c.editor, m.id),
}));

export const zoomStep = 1.2;

const hasObjects = (c: EditorActionContext) => c.editor.selectedObjects.length > 0;

// Arrow keys in the direction shown, 10 points with Shift.
const nudgeSteps: Record<string, [number, number]> = {
  arrowleft: [-1, 0],
  arrowright: [1, 0],
  arrowup: [0, -1],
  arrowdown: [0, 1],
};

function nudgeByKey(c: EditorActionContext, e: KeyPress): void {
  const step = nudgeSteps[e.key.toLowerCase()];
  if (!step) return;
  const by = e.shiftKey ? 10 : 1;
  c.objects.nudge(step[0] * by, step[1] * by);
}

/** Escape: the first that applies of clearing the objects, choosing Select and clearing the thumbnails. */
function escapeStep(c: EditorActionContext): void {
  if (c.editor.selection) c.editor.setSelection(null);
  else if (c.editor.tool !== "select") c.editor.setTool("select");
  else if (c.thumbCount > 0) c.clearThumbs();
}

// Key-only entries (palette: false) are the keys whose palette rows come from
// the menus, or that make no sense without their key.
const fixedEntries: Action<EditorActionContext>[] = [
  {
    id: "ed.save",
    label: "Save",
    group: "File",
    keys: "Ctrl+S",
    bindings: [{ key: "s", ctrl: true, shift: false }],
    disabled: (c) => c.busy,
    run: (c) => c.save(false),
  },
  {
    id: "ed.saveas",
    label: "Save as",
    group: "File",
    keys: "Ctrl+Shift+S",
    bindings: [{ key: "s", ctrl: true, shift: true }],
    disabled: (c) => c.busy,
    run: (c) => c.save(true),
  },
  {
    id: "ed.print",
    label: "Print",
    group: "File",
    keys: "Ctrl+P",
    bindings: [{ key: "p", ctrl: true, shift: false }],
    when: (c) => c.print !== undefined,
    disabled: (c) => c.busy,
    run: (c) => c.print?.(),
  },
  {
    id: "ed.undo",
    label: "Undo",
    group: "Edit",
    keys: "Ctrl+Z",
    // In a text field the keys undo its typing, not the document.
    bindings: [{ key: "z", ctrl: true, shift: false, typing: false }],
    disabled: (c) => !c.canUndo,
    run: (c) => {
      c.editor.setSelection(null);
      c.undo();
    },
  },
  {
    id: "ed.redo",
    label: "Redo",
    group: "Edit",
    keys: "Ctrl+Y",
    bindings: [
      { key: "y", ctrl: true, typing: false },
      { key: "z", ctrl: true, shift: true, typing: false },
    ],
    disabled: (c) => !c.canRedo,
    run: (c) => {
      c.editor.setSelection(null);
      c.redo();
    },
  },
  {
    id: "ed.find",
    label: "Find in document",
    group: "Edit",
    keys: "Ctrl+F",
    bindings: [{ key: "f", ctrl: true }],
    run: (c) => openFind(c.find),
  },
  {
    id: "ed.goto",
    label: "Go to page",
    group: "Navigate",
    keys: "Ctrl+G",
    bindings: [{ key: "g", ctrl: true }],
    run: (c) => c.focusPageBox(false),
    runKey: (c) => c.focusPageBox(true),
  },
  {
    id: "ed.first",
    label: "First page",
    group: "Navigate",
    keys: "Home",
    bindings: [{ key: "home", alt: false, typing: false }],
    run: (c) => c.jumpToPage(0, true),
    // Home and End are paging, not a jump to come back from.
    runKey: (c) => c.jumpToPage(0),
  },
  {
    id: "ed.last",
    label: "Last page",
    group: "Navigate",
    keys: "End",
    bindings: [{ key: "end", alt: false, typing: false }],
    run: (c) => c.jumpToPage(c.pageCount - 1, true),
    runKey: (c) => c.jumpToPage(c.pageCount - 1),
  },
  {
    id: "ed.back",
    label: "Back",
    group: "Navigate",
    keys: "Alt+Left",
    bindings: [{ key: "arrowleft", ctrl: false, alt: true }],
    disabled: (c) => !c.canBack,
    run: (c) => c.goBack(),
  },
  {
    id: "ed.forward",
    label: "Forward",
    group: "Navigate",
    keys: "Alt+Right",
    bindings: [{ key: "arrowright", ctrl: false, alt: true }],
    palette: false,
    disabled: (c) => !c.canForward,
    run: (c) => c.goForward(),
  },
  {
    id: "ed.zoomin",
    label: "Zoom in",
    group: "View",
    keys: "Ctrl +",
    bindings: [
      { key: "=", ctrl: true },
      { key: "+", ctrl: true },
    ],
    run: (c) => c.zoomBy(zoomStep),
  },
  {
    id: "ed.zoomout",
    label: "Zoom out",
    group: "View",
    keys: "Ctrl -",
    bindings: [{ key: "-", ctrl: true }],
    run: (c) => c.zoomBy(1 / zoomStep),
  },
];

const keyEntries: Action<EditorActionContext>[] = [
  {
    id: "ed.findnext",
    label: "Next match",
    group: "Edit",
    keys: "F3",
    bindings: [{ key: "f3", shift: false }],
    palette: false,
    run: (c) => (c.find.open ? c.find.next() : openFind(c.find)),
  },
  {
    id: "ed.findprev",
    label: "Previous match",
    group: "Edit",
    keys: "Shift+F3",
    bindings: [{ key: "f3", shift: true }],
    palette: false,
    run: (c) => (c.find.open ? c.find.prev() : openFind(c.find)),
  },
  {
    id: "ed.present",
    label: "Present full screen",
    group: "View",
    keys: "F5",
    bindings: [{ key: "f5" }],
    palette: false,
    when: (c) => c.present !== undefined,
    run: (c) => c.present?.(),
  },
  ...(
    [
      ["ed.fitwidth", "Fit width", "0", (c: EditorActionContext) => c.setZoomMode("width")],
      ["ed.actualsize", "Actual size", "1", (c: EditorActionContext) => c.actualSize()],
      ["ed.fitpage", "Fit page", "2", (c: EditorActionContext) => c.setZoomMode("page")],
      ["ed.snap", "Snapping on or off", ";", (c: EditorActionContext) => c.toggleSnap()],
    ] as const
  ).map(([id, label, key, run]) => ({
    id,
    label,
    group: "View",
    keys: `Ctrl+${key}`,
    bindings: [{ key, ctrl: true }],
    palette: false,
    run,
  })),
  {
    id: "ed.selectpages",
    label: "Select every page",
    group: "Page",
    keys: "Ctrl+A",
    bindings: [{ key: "a", ctrl: true, typing: false }],
    palette: false,
    run: (c) => c.selectAllPages(),
  },
  {
    id: "ed.copy",
    label: "Copy",
    group: "Edit",
    keys: "Ctrl+C",
    bindings: [{ key: "c", ctrl: true, typing: false }],
    // Selected page text is the text's to copy, with the webview's own key.
    when: (c) => hasObjects(c) && !hasTextSelection(),
    palette: false,
    run: (c) => c.objects.copy(),
  },
  {
    id: "ed.cut",
    label: "Cut",
    group: "Edit",
    keys: "Ctrl+X",
    bindings: [{ key: "x", ctrl: true, typing: false }],
    when: hasObjects,
    palette: false,
    run: (c) => c.objects.cut(),
  },
  {
    id: "ed.paste",
    label: "Paste",
    group: "Edit",
    keys: "Ctrl+V",
    bindings: [{ key: "v", ctrl: true, typing: false }],
    // With nothing of ours copied, text from elsewhere pastes as usual.
    when: () => hasClipboard(),
    palette: false,
    run: (c) => c.objects.paste(),
  },
  {
    id: "ed.duplicate",
    label: "Duplicate",
    group: "Edit",
    keys: "Ctrl+D",
    bindings: [{ key: "d", ctrl: true, typing: false }],
    when: hasObjects,
    palette: false,
    run: (c) => c.objects.duplicate(),
  },
  {
    id: "ed.nudge",
    label: "Nudge",
    group: "Edit",
    bindings: Object.keys(nudgeSteps).map((key) => ({ key, ctrl: false, alt: false, typing: false })),
    // Without a selection the arrows scroll the view.
    when: hasObjects,
    palette: false,
    run: () => {},
    runKey: nudgeByKey,
  },
  {
    id: "ed.delete",
    label: "Delete",
    group: "Edit",
    keys: "Del",
    bindings: [
      { key: "delete", ctrl: false, alt: false, typing: false },
      { key: "backspace", ctrl: false, alt: false, typing: false },
    ],
    when: (c) => hasObjects(c) || c.editor.textEditSel !== null,
    palette: false,
    run: (c) => void c.objects.deleteSelection(),
  },
  {
    id: "ed.delpages",
    label: "Delete pages",
    group: "Page",
    keys: "Del",
    // With nothing else to delete, Delete takes the page targets; deleting
    // every page is refused with its reason.
    bindings: [{ key: "delete", ctrl: false, alt: false, typing: false }],
    palette: false,
    run: (c) => c.deletePages(),
  },
  {
    id: "ed.findclose",
    label: "Close find",
    group: "Edit",
    bindings: [{ key: "escape", typing: false }],
    when: (c) => c.find.open,
    palette: false,
    run: (c) => c.find.close(),
  },
  {
    id: "ed.escape",
    label: "Back to Select",
    group: "Tools",
    keys: "Esc",
    bindings: [{ key: "escape", typing: false }],
    palette: false,
    keepDefault: true,
    run: escapeStep,
  },
];

const textEntries: Action<EditorActionContext>[] = [
  {
    id: "ed.text.larger",
    label: "Larger text",
    group: "Text",
    keywords: "font size bigger increase",
    run: (c) => c.editor.applyStyle({ fontSize: stepFontSize(currentTextStyle(c.editor).fontSize, 1) }),
  },
  {
    id: "ed.text.smaller",
    label: "Smaller text",
    group: "Text",
    keywords: "font size decrease",
    run: (c) => c.editor.applyStyle({ fontSize: stepFontSize(currentTextStyle(c.editor).fontSize, -1) }),
  },
];

export const editorActions: ActionTable<EditorActionContext> = {
  owner: "editor",
  entries: [
    ...toolEntries,
    ...markEntries,
    ...fixedEntries,
    {
      family: "ed.menus",
      commands: (c) => [
        ...menuPaletteRows("View", viewMenuItems(c)),
        ...menuPaletteRows("Page", pageMenuItems(c)),
        ...menuPaletteRows("Document", documentMenuItems(c)),
      ],
    },
    ...keyEntries,
    ...textEntries,
    {
      family: "ed.font",
      commands: (c) =>
        fontCatalogue.map((f) => ({
          id: `ed.font.${f.id}`,
          label: `Font: ${f.label}`,
          group: "Text",
          keywords: "typeface family",
          run: () => void chooseFont(c.editor, f.id),
        })),
    },
    // The selection toolbar's buttons: no keys and no palette rows, as they
    // act only on page text selected with the pointer.
    ...selectionMarkupStyles.map(
      (m): Action<EditorActionContext> => ({
        id: `ed.selection.${m.style}`,
        label: m.title,
        group: "Edit",
        palette: false,
        run: (c) => c.markSelection(m.style, false),
      }),
    ),
    {
      id: "ed.selection.comment",
      label: "Highlight and add a comment",
      group: "Edit",
      palette: false,
      run: (c) => c.markSelection("highlight", true),
    },
    {
      id: "ed.selection.copy",
      label: "Copy",
      group: "Edit",
      palette: false,
      run: (c) => c.copySelection(),
    },
    {
      id: "ed.selection.redact",
      label: "Mark for true redaction (Document > Apply redactions)",
      group: "Edit",
      palette: false,
      run: (c) => c.redactSelection(),
    },
  ],
};
