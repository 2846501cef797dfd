// The workspace's View, Document and page menus, built afresh from the
// editor's action context on every render, so labels and enabling always
// match the state. The palette lists their entries too (`menuPaletteRows`).

import type { PaletteCommand } from "../../actions/actionTable";
import type { ContextMenuItem } from "../../ui";
import type { DocDialog, EditorActionContext } from "./editorActionContext";
import { targetWord } from "./pageActions";

type MenuItem = ContextMenuItem;

export function viewMenuItems(c: EditorActionContext): MenuItem[] {
  const layouts = [
    ["single", "Single page"],
    ["spread", "Two pages"],
    ["cover", "Two pages, cover first"],
  ] as const;
  return [
    ...layouts.map(([mode, label]) => ({ label, checked: c.layout === mode, onClick: () => c.setLayout(mode) })),
    "sep",
    { label: "Fit width", hint: "Ctrl+0", checked: c.zoom.mode === "width", onClick: () => c.setZoomMode("width") },
    { label: "Fit page", hint: "Ctrl+2", checked: c.zoom.mode === "page", onClick: () => c.setZoomMode("page") },
    {
      label: "Actual size",
      hint: "Ctrl+1",
      checked: c.zoom.mode === "custom" && c.zoom.value === 1,
      onClick: c.actualSize,
    },
    "sep",
    { label: "Night reading", checked: c.night, onClick: c.toggleNight },
    { label: "Snap to guides", hint: "Ctrl+;", checked: c.snap, onClick: c.toggleSnap },
    ...(c.present ? [{ label: "Present full screen", hint: "F5", onClick: c.present }] : []),
  ];
}

/** "Apply redactions (<n> page|pages)…", or without the count when no page holds a mark. */
export function redactionEntryLabel(pages: number): string {
  if (pages === 0) return "Apply redactions…";
  return `Apply redactions (${pages} ${pages === 1 ? "page" : "pages"})…`;
}

export function documentMenuItems(c: EditorActionContext): MenuItem[] {
  const openDialog = c.openDialog;
  if (!openDialog) return [];
  // The dialogs start long work of their own: not while another runs.
  const entry = (label: string, dialog: DocDialog): MenuItem => ({ label, disabled: c.busy, onClick: () => openDialog(dialog) });
  return [
    entry("Page numbers & watermark…", "decorations"),
    entry("Document properties…", "properties"),
    "sep",
    entry("Make searchable (OCR)…", "ocr"),
    "sep",
    entry("Convert to grayscale…", "grayscale"),
    entry("Remove blank pages…", "blank"),
    "sep",
    entry(redactionEntryLabel(c.redactionPages), "redact"),
  ];
}

// The titles of other documents stand in typographic quotes.
const quoted = (title: string) => `\u201C${title}\u201D`;

export function pageMenuItems(c: EditorActionContext): MenuItem[] {
  const word = targetWord(c.pageTargetCount);
  const p = c.pages;
  const everyPage = c.pageTargetCount >= c.pageCount;
  return [
    { label: "Rotate left", onClick: () => p.rotate(-90) },
    { label: "Rotate right", onClick: () => p.rotate(90) },
    "sep",
    { label: `Extract ${word} to new PDF…`, disabled: c.busy, onClick: () => void p.extract() },
    { label: "Insert blank page after", onClick: p.blank },
    { label: "Insert pages from file after…", disabled: c.busy, onClick: () => void p.insertFile() },
    ...c.otherDocs.map((d) => ({
      label: `Insert all pages of ${quoted(d.title)} after`,
      disabled: c.busy,
      onClick: () => void p.insertFromTab(d.id),
    })),
    { label: `Duplicate ${word}`, onClick: p.duplicate },
    {
      label: c.thumbCount > 1 ? `Reverse order of ${c.thumbCount} pages` : "Reverse page order",
      onClick: p.reverse,
    },
    { label: "Remove crop", disabled: !c.targetsHaveCrop, onClick: p.uncrop },
    "sep",
    ...c.otherDocs.map((d) => ({
      label: `Copy ${word} to ${quoted(d.title)}`,
      disabled: c.busy,
      onClick: () => void p.copyToTab(d.id, c.pageTargetKeys),
    })),
    ...(c.openDialog ? [{ label: "Make searchable (OCR)…", onClick: () => c.openDialog?.("ocr") }] : []),
    "sep",
    { label: `Delete ${word}`, hint: "Del", danger: true, disabled: everyPage, onClick: p.del },
  ];
}

/**
 * A menu's entries as palette rows: the id names the group, the entry's
 * position counting separators, and its label as shown; the row's label
 * drops a trailing "…". Checked marks stay in the menu.
 */
export function menuPaletteRows(group: string, items: readonly MenuItem[]): PaletteCommand[] {
  const rows: PaletteCommand[] = [];
  items.forEach((item, i) => {
    if (item === "sep") return;
    rows.push({
      id: `ed.${group}.${i}.${item.label}`,
      label: item.label.replace(/\u2026$/, ""),
      group,
      ...(item.hint ? { keys: item.hint } : {}),
      ...(item.disabled ? { disabled: true } : {}),
      run: item.onClick,
    });
  });
  return rows;
}
