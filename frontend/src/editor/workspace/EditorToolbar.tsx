// The workspace's toolbar: undo and redo, the page group, back and forward
// with the page box, find, print and the Document menu, zoom, and saving.
// A control with a key runs that key's entry of the action table, so the
// button and the key can't drift apart.

import { useEffect, useState } from "react";
import type { RefObject } from "react";

import { runAction } from "../../actions/actionTable";
import { Icon, IconButton, tooltip } from "../../ui";
import { editorActions, type EditorActionContext } from "../actions/editorActions";
import { targetWord } from "../actions/pageActions";

export interface EditorToolbarProps {
  context: EditorActionContext;
  current: number;
  scale: number;
  pageBox: RefObject<HTMLInputElement>;
  /** Opens the View or Document menu at a client point. */
  openMenu: (menu: "view" | "document", x: number, y: number) => void;
}

const fitChips = [
  { mode: "width", label: "Width", tip: "Fit width (Ctrl+0)" },
  { mode: "page", label: "Page", tip: "Fit page (Ctrl+2)" },
] as const;

// Menus open this far below their button.
const menuDrop = 4;

/** The page box's text: digits only. */
export function pageBoxText(typed: string): string {
  return typed.replace(/\D+/g, "");
}

export function EditorToolbar({ context: c, current, scale, pageBox, openMenu }: EditorToolbarProps) {
  const run = (id: string) => () => void runAction(editorActions, id, c);
  const [boxText, setBoxText] = useState(String(current + 1));
  useEffect(() => setBoxText(String(current + 1)), [current]);
  const word = targetWord(c.pageTargetCount);
  const below = (menu: "view" | "document") => (e: React.MouseEvent<HTMLButtonElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    openMenu(menu, r.left, r.bottom + menuDrop);
  };
  const menuChip = (label: string, tip: string, menu: "view" | "document") => (
    <button type="button" className="chip tb-menu" aria-haspopup="menu" {...tooltip(tip)} onClick={below(menu)}>
      {label} <Icon name="chevron-down" />
    </button>
  );
  const snapTip = c.snap
    ? "Snapping on: moved items line up with page and object edges (Ctrl+; to turn off, or hold Alt while dragging)"
    : "Snapping off: place items freely (Ctrl+; to turn on)";
  return (
    <div className="editor-toolbar" role="toolbar" aria-label="Document">
      <IconButton icon="undo" title="Undo (Ctrl+Z)" disabled={!c.canUndo} onClick={run("ed.undo")} />
      <IconButton icon="redo" title="Redo (Ctrl+Y)" disabled={!c.canRedo} onClick={run("ed.redo")} />
      <span className="tb-sep" />
      <IconButton icon="rotate" className="mirror" title="Rotate left" onClick={() => c.pages.rotate(-90)} />
      <IconButton icon="rotate" title="Rotate right" onClick={() => c.pages.rotate(90)} />
      <IconButton
        icon="delete"
        title={`Delete ${word} (Del)`}
        disabled={c.pageTargetCount >= c.pageCount}
        onClick={c.pages.del}
      />
      <IconButton icon="add" title="Insert blank page" onClick={c.pages.blank} />
      <IconButton
        icon="open-file"
        title="Insert pages from file (merge)"
        disabled={c.busy}
        onClick={() => void c.pages.insertFile()}
      />
      <IconButton
        icon="extract"
        title={`Extract ${word} to a new PDF`}
        disabled={c.busy}
        onClick={() => void c.pages.extract()}
      />
      {c.thumbCount > 1 && <span className="tb-count text-muted">{c.thumbCount} selected</span>}
      <span className="tb-sep" />
      <IconButton icon="back" title="Back (Alt+Left)" disabled={!c.canBack} onClick={c.goBack} />
      <IconButton icon="forward" title="Forward (Alt+Right)" disabled={!c.canForward} onClick={c.goForward} />
      <label className="tb-page">
        <span>Page</span>
        <input
          ref={pageBox}
          className="page-box-input"
          inputMode="numeric"
          aria-label="Page number"
          {...tooltip("Go to page (Ctrl+G)")}
          value={boxText}
          onChange={(e) => setBoxText(pageBoxText(e.target.value))}
          onKeyDown={(e) => {
            if (e.key !== "Enter") return;
            e.preventDefault();
            c.jumpToPage(Number(boxText === "" ? "1" : boxText) - 1, true);
          }}
          onBlur={() => setBoxText(String(current + 1))}
        />
        <span data-testid="page-count">/ {c.pageCount}</span>
      </label>
      <span className="tb-gap" />
      <IconButton icon="search" title="Find (Ctrl+F)" onClick={run("ed.find")} />
      {c.print && <IconButton icon="print" title="Print (Ctrl+P)" disabled={c.busy} onClick={run("ed.print")} />}
      {c.openDialog && menuChip("Document", "Page numbers, watermark, properties, OCR, clean-up", "document")}
      <span className="tb-sep" />
      <IconButton icon="zoom-out" title="Zoom out (Ctrl -)" onClick={run("ed.zoomout")} />
      <span className="zoom-text">{Math.round(scale * 100)}%</span>
      <IconButton icon="zoom-in" title="Zoom in (Ctrl +)" onClick={run("ed.zoomin")} />
      {/* A fit mode stays in force (and shown) until a zoom of its own replaces it. */}
      {fitChips.map((f) => (
        <button
          key={f.mode}
          type="button"
          className={c.zoom.mode === f.mode ? "chip on" : "chip"}
          aria-pressed={c.zoom.mode === f.mode}
          {...tooltip(f.tip)}
          onClick={() => c.setZoomMode(f.mode)}
        >
          {f.label}
        </button>
      ))}
      {menuChip("View", "Page layout, night reading, presentation", "view")}
      <button
        type="button"
        className={c.snap ? "chip on" : "chip"}
        aria-pressed={c.snap}
        {...tooltip(snapTip)}
        onClick={c.toggleSnap}
      >
        Snap
      </button>
      <span className="tb-sep" />
      <button type="button" className="btn btn-small btn-primary" disabled={c.busy} {...tooltip("Save (Ctrl+S)")} onClick={run("ed.save")}>
        Save
      </button>
      <button
        type="button"
        className="btn btn-small btn-secondary"
        disabled={c.busy}
        {...tooltip("Save as (Ctrl+Shift+S)")}
        onClick={run("ed.saveas")}
      >
        Save as
      </button>
    </div>
  );
}
