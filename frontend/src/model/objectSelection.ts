// What the editor does with its selected objects: the object clipboard,
// paste, duplicate, nudge, align, distribute, stacking order and lock. Every
// operation answers null when there is nothing to do, so no empty step ever
// enters the history. Offsets are display units: points along the page as
// shown, whatever its rotation.
import type { EditCommand } from "./history";
import { makeId } from "./ids";
import { pageGeometry, type Doc } from "./model";
import type { OverlayObject } from "./records";
import { displayBounds, rotateVector, type Bounds, type PageGeometry } from "./geometry";
import { pageOverlays, replaceOverlaysCommand, updateObjectsCommand } from "./editCommands";

/** Selected objects, always on one page. */
export interface ObjectSelection {
  pageKey: string;
  ids: string[];
}

export interface ObjectClipboard {
  objs: OverlayObject[];
  fromPage: string;
  pastes: number;
}

// One for the whole front end: copying in one document and pasting in
// another is the point of it. Lives until the page reloads.
let clipboard: ObjectClipboard | null = null;

export function hasClipboard(): boolean {
  return !!clipboard && clipboard.objs.length > 0;
}

/** Empties the object clipboard (a fresh start for tests). */
export function clearClipboard(): void {
  clipboard = null;
}

export function selectedObjectsOf(doc: Doc, selection: ObjectSelection | null): OverlayObject[] {
  if (!selection) return [];
  const ids = new Set(selection.ids);
  return pageOverlays(doc, selection.pageKey).filter((o) => ids.has(o.id));
}

/** The selected objects a delete takes: locked ones stay where they are. */
export function deletableIds(doc: Doc, selection: ObjectSelection | null): Set<string> {
  return new Set(selectedObjectsOf(doc, selection).filter((o) => !o.locked).map((o) => o.id));
}

export function pageGeometryByKey(doc: Doc, pageKey: string): PageGeometry | null {
  const page = doc.pages.find((p) => p.key === pageKey);
  return page ? pageGeometry(doc, page) : null;
}

export function shiftObject<T extends OverlayObject>(object: T, g: PageGeometry, dx: number, dy: number): T {
  const v = rotateVector(dx, dy, -g.R);
  return { ...object, x: object.x + v.x, y: object.y + v.y };
}

function freshCopy(object: OverlayObject): OverlayObject {
  return { ...object, id: makeId("ov"), locked: false };
}

export function copySelection(doc: Doc, selection: ObjectSelection | null): number {
  const objs = selectedObjectsOf(doc, selection);
  if (!selection || objs.length === 0) return 0;
  clipboard = { objs: objs.map((o) => ({ ...o })), fromPage: selection.pageKey, pastes: 0 };
  return objs.length;
}

export function cutSelectionCommand(doc: Doc, selection: ObjectSelection | null): EditCommand | null {
  if (!selection || copySelection(doc, selection) === 0) return null;
  const ids = new Set(selection.ids);
  const rest = pageOverlays(doc, selection.pageKey).filter((o) => o.locked || !ids.has(o.id));
  return replaceOverlaysCommand(doc, selection.pageKey, rest, "Cut");
}

export interface NewObjects {
  cmd: EditCommand;
  ids: string[];
}

export function pasteCommand(doc: Doc, pageKey: string): NewObjects | null {
  const g = pageGeometryByKey(doc, pageKey);
  if (!clipboard || clipboard.objs.length === 0 || !g) return null;
  let offset = 0;
  if (clipboard.fromPage === pageKey) {
    clipboard.pastes += 1;
    offset = 10 * clipboard.pastes;
  }
  // Clamped so each copy's centre stays on the page, however large the page it came from.
  const copies = clipboard.objs.map((o) => {
    const moved = shiftObject(freshCopy(o), g, offset, offset);
    return {
      ...moved,
      x: Math.min(Math.max(moved.x, -moved.width / 2), g.W - moved.width / 2),
      y: Math.min(Math.max(moved.y, -moved.height / 2), g.H - moved.height / 2),
    };
  });
  const label = copies.length === 1 ? "Paste" : `Paste ${copies.length} objects`;
  return {
    cmd: replaceOverlaysCommand(doc, pageKey, [...pageOverlays(doc, pageKey), ...copies], label),
    ids: copies.map((o) => o.id),
  };
}

export function duplicateSelectionCommand(doc: Doc, selection: ObjectSelection | null): NewObjects | null {
  const objs = selectedObjectsOf(doc, selection);
  const g = selection && pageGeometryByKey(doc, selection.pageKey);
  if (!selection || !g || objs.length === 0) return null;
  const copies = objs.map((o) => shiftObject(freshCopy(o), g, 10, 10));
  return {
    cmd: replaceOverlaysCommand(doc, selection.pageKey, [...pageOverlays(doc, selection.pageKey), ...copies], "Duplicate"),
    ids: copies.map((o) => o.id),
  };
}

function movable(doc: Doc, selection: ObjectSelection | null): { objs: OverlayObject[]; g: PageGeometry } | null {
  const objs = selectedObjectsOf(doc, selection).filter((o) => !o.locked);
  const g = selection && pageGeometryByKey(doc, selection.pageKey);
  return g && objs.length > 0 ? { objs, g } : null;
}

export function nudgeCommand(doc: Doc, selection: ObjectSelection | null, dx: number, dy: number): EditCommand | null {
  const m = movable(doc, selection);
  if (!m || !selection) return null;
  const moved = m.objs.map((o) => shiftObject(o, m.g, dx, dy));
  return updateObjectsCommand(doc, selection.pageKey, moved, "Nudge", `nudge:${selection.ids.join(",")}`);
}

export type AlignEdge = "left" | "center" | "right" | "top" | "middle" | "bottom";

export function alignCommand(doc: Doc, selection: ObjectSelection | null, edge: AlignEdge): EditCommand | null {
  const m = movable(doc, selection);
  if (!m || !selection) return null;
  const boxes = m.objs.map((o) => displayBounds(m.g, o));
  // One object aligns to the page; several align to the box they share.
  const ref: Bounds =
    boxes.length === 1
      ? { x0: 0, y0: 0, x1: m.g.Dw, y1: m.g.Dh }
      : {
          x0: Math.min(...boxes.map((b) => b.x0)),
          y0: Math.min(...boxes.map((b) => b.y0)),
          x1: Math.max(...boxes.map((b) => b.x1)),
          y1: Math.max(...boxes.map((b) => b.y1)),
        };
  const moved = m.objs.map((o, i) => {
    const b = boxes[i]!;
    let dx = 0;
    let dy = 0;
    if (edge === "left") dx = ref.x0 - b.x0;
    else if (edge === "right") dx = ref.x1 - b.x1;
    else if (edge === "center") dx = (ref.x0 + ref.x1) / 2 - (b.x0 + b.x1) / 2;
    else if (edge === "top") dy = ref.y0 - b.y0;
    else if (edge === "bottom") dy = ref.y1 - b.y1;
    else dy = (ref.y0 + ref.y1) / 2 - (b.y0 + b.y1) / 2;
    return shiftObject(o, m.g, dx, dy);
  });
  return updateObjectsCommand(doc, selection.pageKey, moved, `Align ${edge}`);
}

export function distributeCommand(doc: Doc, selection: ObjectSelection | null, axis: "h" | "v"): EditCommand | null {
  const m = movable(doc, selection);
  if (!m || !selection || m.objs.length < 3) return null;
  const items = m.objs.map((o) => {
    const b = displayBounds(m.g, o);
    return axis === "h" ? { o, start: b.x0, extent: b.x1 - b.x0 } : { o, start: b.y0, extent: b.y1 - b.y0 };
  });
  items.sort((a, b) => a.start - b.start);
  const first = items[0]!;
  const last = items.at(-1)!;
  const span = last.start + last.extent - first.start;
  const gap = (span - items.reduce((s, it) => s + it.extent, 0)) / (items.length - 1);
  let pos = first.start;
  const moved = items.map((it) => {
    const d = pos - it.start;
    pos += it.extent + gap;
    return axis === "h" ? shiftObject(it.o, m.g, d, 0) : shiftObject(it.o, m.g, 0, d);
  });
  return updateObjectsCommand(doc, selection.pageKey, moved, "Distribute");
}

export type ZOrder = "front" | "forward" | "backward" | "back";

const zLabels: Record<ZOrder, string> = {
  front: "Bring to front",
  forward: "Bring forward",
  backward: "Send backward",
  back: "Send to back",
};

export function zOrderCommand(doc: Doc, selection: ObjectSelection | null, order: ZOrder): EditCommand | null {
  if (!selection) return null;
  const ids = new Set(selection.ids);
  const list = pageOverlays(doc, selection.pageKey);
  if (!list.some((o) => ids.has(o.id))) return null;
  let next: OverlayObject[];
  if (order === "front") next = [...list.filter((o) => !ids.has(o.id)), ...list.filter((o) => ids.has(o.id))];
  else if (order === "back") next = [...list.filter((o) => ids.has(o.id)), ...list.filter((o) => !ids.has(o.id))];
  else {
    next = [...list];
    const up = order === "forward";
    const step = up ? 1 : -1;
    // Walk from the end the objects move towards, so a run of selected
    // objects moves together instead of leapfrogging itself.
    const indices = next.map((_, i) => i);
    if (up) indices.reverse();
    for (const i of indices) {
      const j = i + step;
      if (!ids.has(next[i]!.id) || j < 0 || j >= next.length || ids.has(next[j]!.id)) continue;
      [next[i], next[j]] = [next[j]!, next[i]!];
    }
  }
  if (next.every((o, i) => o === list[i])) return null;
  return replaceOverlaysCommand(doc, selection.pageKey, next, zLabels[order]);
}

export function toggleLockCommand(doc: Doc, selection: ObjectSelection | null): EditCommand | null {
  const objs = selectedObjectsOf(doc, selection);
  if (!selection || objs.length === 0) return null;
  const lock = objs.some((o) => !o.locked);
  return updateObjectsCommand(
    doc,
    selection.pageKey,
    objs.map((o) => ({ ...o, locked: lock })),
    lock ? "Lock" : "Unlock",
  );
}
