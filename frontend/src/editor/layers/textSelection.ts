// The text selection over the pages' text layers: the shared listeners that
// keep a drag over gaps and past a page's last line from jumping, and the
// webview's selection turned into the selected text per page with its
// rectangles in page space.
import { useEffect, useState } from "react";

import { isTypingTarget } from "../../actions/keys";
import { displayToPage, type PageGeometry, type Rect } from "../../model/geometry";
import type { ItemRange } from "../../model/redactionAreas";
import { mergeLineRects } from "../../model/text/textFind";

export interface TextLayerGeometry {
  pageKey: string;
  g: PageGeometry;
  k: number;
  // The element that covers the shown page.
  box: Element;
}

export interface TextSelectionPage {
  pageKey: string;
  text: string;
  rects: Rect[];
  /** The selected stretch of each text item touched, by the item's place in the renderer's list. */
  items: ItemRange[];
}

export interface ClientRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}

export interface TextSelection {
  text: string;
  pages: TextSelectionPage[];
  clientRect: ClientRect;
}

interface Registration {
  end: HTMLElement;
  geometry: () => TextLayerGeometry;
  // The renderer's text item a span of the layer shows.
  itemOf: (span: Element) => number | undefined;
}

const layers = new Map<HTMLElement, Registration>();
let previous: Range | null = null;
let pointerDown = false;
let uninstall: (() => void) | null = null;

// Runs for every layer at each key release and selection change, typing in a
// field included: a layer already at rest is left alone, since even writing
// back the same class or style makes the engine restyle the page's text.
function resetLayer(layer: HTMLElement, reg: Registration): void {
  const { end } = reg;
  if (end.parentNode !== layer || end !== layer.lastChild) layer.append(end);
  if (end.style.width || end.style.height || end.style.userSelect) {
    end.style.width = "";
    end.style.height = "";
    end.style.userSelect = "";
  }
  if (layer.classList.contains("selecting")) layer.classList.remove("selecting");
}

function resetAll(): void {
  for (const [layer, reg] of layers) resetLayer(layer, reg);
}

function touches(range: Range, layer: HTMLElement): boolean {
  try {
    return range.intersectsNode(layer);
  } catch {
    return false;
  }
}

function layerOf(node: Node | null): [HTMLElement, Registration] | null {
  for (let n: Node | null = node; n; n = n.parentNode) {
    const reg = layers.get(n as HTMLElement);
    if (reg) return [n as HTMLElement, reg];
  }
  return null;
}

// A previous range whose nodes left the document can't be compared; it counts as different.
function sameBoundary(range: Range, how: number, other: Range): boolean {
  try {
    return range.compareBoundaryPoints(how, other) === 0;
  } catch {
    return false;
  }
}

function onSelectionChange(): void {
  const sel = document.getSelection();
  if (!sel || sel.rangeCount === 0) {
    resetAll();
    previous = null;
    return;
  }
  const range = sel.getRangeAt(0);
  for (const [layer, reg] of layers) {
    if (!touches(range, layer)) resetLayer(layer, reg);
    else if (!layer.classList.contains("selecting")) layer.classList.add("selecting");
  }
  const startMoved = !!previous && (sameBoundary(range, Range.END_TO_END, previous) || sameBoundary(range, Range.START_TO_END, previous));
  let node: Node | null = startMoved ? range.startContainer : range.endContainer;
  if (node.nodeType === Node.TEXT_NODE) node = node.parentNode;
  if (!startMoved && range.endOffset === 0 && node) {
    // The end sits before the first child: the text that was really reached is behind it.
    let n: Node | null = node;
    do {
      while (n && !n.previousSibling) n = n.parentNode;
      n = n?.previousSibling ?? null;
    } while (n && !n.hasChildNodes());
    node = n;
  }
  const parent = node?.parentElement ?? null;
  const owner = parent ? layerOf(parent) : null;
  if (node && parent && owner && node !== owner[1].end) {
    const [layer, reg] = owner;
    reg.end.style.width = layer.style.width;
    reg.end.style.height = layer.style.height;
    reg.end.style.userSelect = "text";
    parent.insertBefore(reg.end, startMoved ? node : node.nextSibling);
  }
  previous = range.cloneRange();
}

function onCopy(e: ClipboardEvent): void {
  if (isTypingInField()) return;
  const selection = currentTextSelection();
  if (!selection || !e.clipboardData) return;
  e.clipboardData.setData("text/plain", selection.text);
  e.preventDefault();
}

function install(): () => void {
  const press = (e: MouseEvent) => {
    const owner = layerOf(e.target as Node | null);
    if (owner) owner[0].classList.add("selecting");
  };
  const down = () => {
    pointerDown = true;
  };
  const up = () => {
    pointerDown = false;
    resetAll();
  };
  const keyUp = () => {
    if (!pointerDown) resetAll();
  };
  const listeners: [EventTarget, string, EventListener][] = [
    [document, "mousedown", press as EventListener],
    [document, "pointerdown", down],
    [document, "pointerup", up],
    [window, "blur", up],
    [document, "keyup", keyUp],
    [document, "selectionchange", onSelectionChange],
    [document, "copy", onCopy as EventListener],
  ];
  for (const [target, name, listener] of listeners) target.addEventListener(name, listener);
  return () => {
    for (const [target, name, listener] of listeners) target.removeEventListener(name, listener);
    previous = null;
    pointerDown = false;
  };
}

/** Adds a page's text layer to the shared table; the answer removes it again. */
export function registerTextLayer(
  layer: HTMLElement,
  end: HTMLElement,
  geometry: () => TextLayerGeometry,
  itemOf: (span: Element) => number | undefined = () => undefined,
): () => void {
  const reg = { end, geometry, itemOf };
  layers.set(layer, reg);
  if (!uninstall) uninstall = install();
  return () => {
    if (layers.get(layer) !== reg) return;
    layers.delete(layer);
    if (layers.size === 0 && uninstall) {
      uninstall();
      uninstall = null;
    }
  };
}

/** The text of `layer` that `range` covers: characters of its text nodes, a line break per BR. */
export function selectedLayerText(layer: Node, range: Range): string {
  let text = "";
  const walker = document.createTreeWalker(layer, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
  for (let n: Node | null = walker.currentNode; n; n = walker.nextNode()) {
    if (!range.intersectsNode(n)) continue;
    if (n.nodeType === Node.TEXT_NODE) {
      const s = n.nodeValue ?? "";
      const from = n === range.startContainer ? range.startOffset : 0;
      const to = n === range.endContainer ? range.endOffset : s.length;
      text += s.slice(from, to);
    } else if ((n as Element).tagName === "BR") {
      text += "\n";
    }
  }
  // Some fonts map glyphs to NUL; it would end the text for many programs that paste it.
  return text.replace(/\0/g, "");
}

function spanRects(layer: HTMLElement, range: Range): DOMRect[] {
  const out: DOMRect[] = [];
  for (const span of layer.querySelectorAll("span")) {
    if (span.classList.contains("markedContent") || !range.intersectsNode(span)) continue;
    let rect: DOMRect;
    if (span.contains(range.startContainer) || span.contains(range.endContainer)) {
      const cut = document.createRange();
      cut.selectNodeContents(span);
      if (span.contains(range.startContainer)) cut.setStart(range.startContainer, range.startOffset);
      if (span.contains(range.endContainer)) cut.setEnd(range.endContainer, range.endOffset);
      if (cut.collapsed) continue;
      rect = cut.getBoundingClientRect();
    } else {
      rect = span.getBoundingClientRect();
    }
    if (rect.width > 0 && rect.height > 0) out.push(rect);
  }
  return out;
}

// Characters of a span's text before a boundary point inside it.
function offsetIn(span: Element, node: Node, offset: number): number {
  const cut = document.createRange();
  cut.selectNodeContents(span);
  cut.setEnd(node, offset);
  return cut.toString().length;
}

/** The stretch of each text item's span that `range` covers. */
export function selectedItemRanges(layer: HTMLElement, range: Range, itemOf: (span: Element) => number | undefined): ItemRange[] {
  const out: ItemRange[] = [];
  for (const span of layer.querySelectorAll("span")) {
    if (span.classList.contains("markedContent") || !range.intersectsNode(span)) continue;
    const item = itemOf(span);
    if (item === undefined) continue;
    const length = (span.textContent ?? "").length;
    const from = span.contains(range.startContainer) ? offsetIn(span, range.startContainer, range.startOffset) : 0;
    const to = span.contains(range.endContainer) ? offsetIn(span, range.endContainer, range.endOffset) : length;
    if (to > from) out.push({ item, from, to });
  }
  return out;
}

const rectOf = (r: { left: number; top: number; right: number; bottom: number }): ClientRect => ({
  left: r.left,
  top: r.top,
  right: r.right,
  bottom: r.bottom,
  width: r.right - r.left,
  height: r.bottom - r.top,
});

export function currentTextSelection(): TextSelection | null {
  const sel = typeof document === "undefined" ? null : document.getSelection();
  if (!sel || sel.rangeCount === 0) return null;
  const range = sel.getRangeAt(0);
  if (range.collapsed) return null;
  const touched = [...layers.entries()]
    .filter(([layer]) => touches(range, layer))
    .sort(([a], [b]) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
  const pages: TextSelectionPage[] = [];
  let bounds: { left: number; top: number; right: number; bottom: number } | null = null;
  for (const [layer, reg] of touched) {
    const { pageKey, g, k, box } = reg.geometry();
    const text = selectedLayerText(layer, range);
    const origin = box.getBoundingClientRect();
    const rects: Rect[] = [];
    for (const r of spanRects(layer, range)) {
      bounds = bounds
        ? {
            left: Math.min(bounds.left, r.left),
            top: Math.min(bounds.top, r.top),
            right: Math.max(bounds.right, r.right),
            bottom: Math.max(bounds.bottom, r.bottom),
          }
        : { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      const a = displayToPage(g, (r.left - origin.left) / k, (r.top - origin.top) / k);
      const b = displayToPage(g, (r.right - origin.left) / k, (r.bottom - origin.top) / k);
      rects.push({
        x: Math.min(a.x, b.x),
        y: Math.min(a.y, b.y),
        width: Math.abs(b.x - a.x),
        height: Math.abs(b.y - a.y),
      });
    }
    if (rects.length === 0 && text.trim() === "") continue;
    pages.push({ pageKey, text, rects: mergeLineRects(rects), items: selectedItemRanges(layer, range, reg.itemOf) });
  }
  if (pages.length === 0) return null;
  return {
    text: pages.map((p) => p.text).join("\n"),
    pages,
    clientRect: rectOf(bounds ?? range.getBoundingClientRect()),
  };
}

export function hasTextSelection(): boolean {
  const sel = typeof document === "undefined" ? null : document.getSelection();
  if (!sel || sel.rangeCount === 0) return false;
  const range = sel.getRangeAt(0);
  if (range.collapsed) return false;
  for (const layer of layers.keys()) if (touches(range, layer)) return true;
  return false;
}

export function clearTextSelection(): void {
  document.getSelection()?.removeAllRanges();
}

export function isTypingInField(): boolean {
  return isTypingTarget(document.activeElement);
}

/** The current text selection, refreshed at most once per frame after a change or a pointer release. */
export function useTextSelection(): TextSelection | null {
  const [selection, setSelection] = useState<TextSelection | null>(null);
  useEffect(() => {
    let frame = 0;
    const schedule = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        setSelection(currentTextSelection());
      });
    };
    document.addEventListener("selectionchange", schedule);
    document.addEventListener("pointerup", schedule);
    return () => {
      document.removeEventListener("selectionchange", schedule);
      document.removeEventListener("pointerup", schedule);
      if (frame) cancelAnimationFrame(frame);
    };
  }, []);
  return selection;
}
