// The editor's actions while it shows a document: their keys, palette rows
// and enabling rules. The workspace mounts the table with its current state
// (`EditorActionContext`) on every render; the frame's keys are tried first.

import type { Action, ActionTable } from "../actions/actionTable";
import { fontCatalogue } from "../core/fonts";
import type { EditorStore } from "./editorStore";
import { editorTools, markTools, stepFontSize, workingTools } from "./editorTools";
import { loadFontMetrics } from "./textBoxes";
import type { FindState } from "./useFind";

/** The document-wide dialogs of the editor. */
export type DocDialog = "decorations" | "properties" | "grayscale" | "blank" | "redact" | "ocr";

export interface EditorActionContext {
  busy: boolean;
  openDialog?: (dialog: DocDialog) => void;
  pageCount: number;
  save: (saveAs: boolean) => void;
  zoomBy: (factor: number) => void;
  jumpToPage: (index: number) => void;
  /** The image tool's file dialog; the tool is chosen only once an image is. */
  pickImage: () => void;
  canUndo: boolean;
  canRedo: boolean;
  undo: () => void;
  redo: () => void;
  editor: Pick<EditorStore, "setTool" | "selectedObjects" | "style" | "applyStyle" | "setDefaults" | "setSelection">;
  find: Pick<FindState, "open" | "show" | "close" | "next" | "prev">;
  /** The pages a page action works on: the selected thumbnails, else the current page. */
  pageTargetCount: number;
  deletePages: () => void;
}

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

// Only the tools whose page gestures exist get an entry, so no key or button
// chooses a tool that does nothing.
const docDialogEntries: Action<EditorActionContext>[] = (
  [
    ["decorations", "Page numbers & watermark…", "header footer bates watermark decorations"],
    ["properties", "Document properties…", "title author subject keywords metadata"],
    ["grayscale", "Convert to grayscale…", "black and white gray colour color"],
    ["blank", "Remove blank pages…", "empty delete scan"],
    ["redact", "Apply redactions…", "redact black out remove secret"],
    ["ocr", "Make searchable (OCR)…", "ocr text recognition scan searchable"],
  ] as const
).map(([dialog, label, keywords]) => ({
  id: `ed.doc.${dialog}`,
  label,
  group: "Document",
  keywords,
  when: (c) => c.openDialog !== undefined,
  disabled: (c) => c.busy || c.pageCount === 0,
  run: (c) => c.openDialog?.(dialog),
}));

const toolEntries: Action<EditorActionContext>[] = editorTools
  .filter((t) => workingTools.has(t.id))
  .map((t) => ({
    id: `ed.tool.${t.id}`,
    label: `${t.label} tool`,
    group: "Tools",
    keywords: t.title,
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
  label: `${m.title} mark`,
  group: "Fill & Sign",
  keys: m.key.toUpperCase(),
  bindings: [{ key: m.key, ctrl: false, alt: false, typing: false }],
  run: (c) => chooseMark(c.editor, m.id),
}));

export const zoomStep = 1.2;

export const editorActions: ActionTable<EditorActionContext> = {
  owner: "editor",
  entries: [
    ...toolEntries,
    ...markEntries,
    ...docDialogEntries,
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
    {
      id: "ed.find",
      label: "Find in document",
      group: "Edit",
      keys: "Ctrl+F",
      bindings: [{ key: "f", ctrl: true, shift: false }],
      run: (c) => openFind(c.find),
    },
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
      id: "ed.findclose",
      label: "Close find",
      group: "Edit",
      bindings: [{ key: "escape", typing: false }],
      when: (c) => c.find.open,
      palette: false,
      run: (c) => c.find.close(),
    },
    {
      id: "ed.delpages",
      label: "Delete pages",
      group: "Page",
      keys: "Delete",
      bindings: [{ key: "delete", ctrl: false, alt: false, typing: false }],
      // Selected objects are the object tools' to delete.
      when: (c) => c.editor.selectedObjects.length === 0,
      disabled: (c) => c.pageTargetCount === 0 || c.pageTargetCount >= c.pageCount,
      run: (c) => c.deletePages(),
    },
    {
      id: "ed.save",
      label: "Save",
      group: "Document",
      keys: "Ctrl+S",
      bindings: [{ key: "s", ctrl: true, shift: false }],
      disabled: (c) => c.busy,
      run: (c) => c.save(false),
    },
    {
      id: "ed.saveas",
      label: "Save as…",
      group: "Document",
      keys: "Ctrl+Shift+S",
      bindings: [{ key: "s", ctrl: true, shift: true }],
      disabled: (c) => c.busy,
      run: (c) => c.save(true),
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
      id: "ed.zoomin",
      label: "Zoom in",
      group: "Zoom",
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
      group: "Zoom",
      keys: "Ctrl -",
      bindings: [{ key: "-", ctrl: true }],
      run: (c) => c.zoomBy(1 / zoomStep),
    },
    {
      id: "ed.first",
      label: "First page",
      group: "Document",
      keys: "Home",
      bindings: [{ key: "home", alt: false, typing: false }],
      run: (c) => c.jumpToPage(0),
    },
    {
      id: "ed.last",
      label: "Last page",
      group: "Document",
      keys: "End",
      bindings: [{ key: "end", alt: false, typing: false }],
      run: (c) => c.jumpToPage(c.pageCount - 1),
    },
  ],
};
