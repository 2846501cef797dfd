// Small documents for command and history tests: blank pages and sources
// without a renderer document, built by hand.
import type { PDFDocumentProxy } from "pdfjs-dist";

import type { Doc, PageRef, Source } from "../../src/model/model";
import type { TextEdit } from "../../src/model/records";

export function blankPage(key: string, width = 612, height = 792, rotation: 0 | 90 | 180 | 270 = 0): PageRef {
  return { kind: "blank", key, width, height, rotation };
}

export function fakeSource(id: string, sizes: [number, number][], name = `${id}.pdf`): Source {
  return {
    id,
    name,
    bytes: new Uint8Array([id.length]),
    // Commands never touch the renderer document; a drawing asks only for its layers.
    pdf: { getOptionalContentConfig: async () => null } as unknown as PDFDocumentProxy,
    pageCount: sizes.length,
    sizes: sizes.map(([width, height]) => ({ width, height, rotate: 0 })),
    hasForms: false,
  };
}

/** `count` blank pages ("p0", "p1", ...) that count how many times one of them is read. */
export function countedPages(count: number): { pages: PageRef[]; reads: () => number } {
  let reads = 0;
  const pages = new Proxy(
    Array.from({ length: count }, (_, i) => blankPage(`p${i}`)),
    {
      get(target, prop, receiver) {
        if (typeof prop === "string" && /^\d+$/.test(prop)) reads++;
        return Reflect.get(target, prop, receiver);
      },
    },
  );
  return { pages, reads: () => reads };
}

export function makeDoc(pages: PageRef[], over: Partial<Doc> = {}): Doc {
  return {
    id: "doc-test",
    title: "test.pdf",
    sources: {},
    pages,
    overlays: {},
    textEdits: {},
    formValues: {},
    history: { undo: [], redo: [] },
    dirty: false,
    savedTop: null,
    neverSaved: false,
    ...over,
  };
}

export const keysOf = (doc: Doc) => doc.pages.map((p) => p.key);

/** A retyped run of existing text. */
export const textEdit = (id: string): TextEdit => ({
  id,
  x: 0,
  y: 0,
  width: 10,
  height: 10,
  baseline: 8,
  original: "a",
  text: "b",
  size: 10,
  color: "#000000",
  bgColor: "#ffffff",
  font: { key: "src-a:f1", name: "Arial", bold: false, italic: false, serif: false, mono: false },
  fontFamily: null,
});

/** Freezes a value and everything it holds, so a command that mutates its input throws. */
export function deepFreeze<T>(value: T): T {
  if (value && typeof value === "object" && !ArrayBuffer.isView(value) && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const v of Object.values(value)) deepFreeze(v);
  }
  return value;
}
