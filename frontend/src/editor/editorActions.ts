// The editor's actions while it shows a document: their keys, palette rows
// and enabling rules. The workspace mounts the table with its current state
// (`EditorActionContext`) on every render; the frame's keys are tried first.

import type { ActionTable } from "../actions/actionTable";

export interface EditorActionContext {
  busy: boolean;
  pageCount: number;
  save: (saveAs: boolean) => void;
  zoomBy: (factor: number) => void;
  jumpToPage: (index: number) => void;
}

export const zoomStep = 1.2;

export const editorActions: ActionTable<EditorActionContext> = {
  owner: "editor",
  entries: [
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
