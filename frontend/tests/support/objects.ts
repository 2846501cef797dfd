// One small page object of every kind, for editor command and style tests.
import type { OverlayObject, TextObject } from "../../src/model/records";

const base = { rotation: 0, opacity: 1 };

export function textObj(id: string, over: Partial<TextObject> = {}): TextObject {
  return {
    ...base,
    kind: "text",
    id,
    x: 50,
    y: 60,
    width: 200,
    height: 20.8,
    text: "Hello",
    fontFamily: "helvetica",
    fontSize: 14,
    color: "#111111",
    align: "left",
    bold: false,
    italic: false,
    underline: false,
    strike: false,
    lineHeight: 1.2,
    letterSpacing: 0,
    bg: null,
    border: null,
    borderWidth: 1,
    padding: 2,
    ...over,
  };
}

export function rectObj(id: string, x: number, y: number, width = 20, height = 10, over: Partial<OverlayObject> = {}): OverlayObject {
  return { ...base, kind: "rect", id, x, y, width, height, color: "#000000", strokeWidth: 2, fill: null, ...over } as OverlayObject;
}

export const oneOfEach: OverlayObject[] = [
  textObj("t"),
  { ...base, kind: "highlight", id: "h", x: 0, y: 0, width: 50, height: 10, color: "#ffe600", opacity: 0.45 },
  { ...base, kind: "whiteout", id: "w", x: 0, y: 0, width: 50, height: 10, color: "#ffffff" },
  { ...base, kind: "redact", id: "r", x: 0, y: 0, width: 50, height: 10 },
  rectObj("rc", 0, 0),
  { ...base, kind: "ellipse", id: "el", x: 0, y: 0, width: 20, height: 10, color: "#000000", strokeWidth: 2, fill: "#00ff00" },
  { ...base, kind: "line", id: "ln", x: 0, y: 0, width: 20, height: 20, x1: 0.2, y1: 0.2, x2: 0.8, y2: 0.8, color: "#000000", strokeWidth: 2 },
  { ...base, kind: "arrow", id: "ar", x: 0, y: 0, width: 40, height: 20, x1: 0.1, y1: 0.5, x2: 0.9, y2: 0.5, color: "#000000", strokeWidth: 2 },
  { ...base, kind: "ink", id: "ink", x: 0, y: 0, width: 20, height: 20, strokes: [[0, 0, 0.5, 0.5, 1, 1]], color: "#000000", strokeWidth: 2 },
  { ...base, kind: "image", id: "im", x: 0, y: 0, width: 20, height: 20, assetId: "img-1", bytes: new Uint8Array([1]), mime: "image/png" },
  { ...base, kind: "signature", id: "sg", x: 0, y: 0, width: 20, height: 20, assetId: "sig-1", bytes: new Uint8Array([2]), mime: "image/png" },
  { ...base, kind: "note", id: "nt", x: 0, y: 0, width: 18, height: 18, color: "#ffd54f", comment: { text: "", author: "", time: 0, resolved: true } },
  { ...base, kind: "stamp", id: "st", x: 0, y: 0, width: 100, height: 46, label: "DRAFT", sub: "x", color: "#000000" },
  { ...base, kind: "mark", id: "mk", x: 100, y: 100, width: 20, height: 10, mark: "check", color: "#000000", strokeWidth: 2 },
  { ...base, kind: "markup", id: "mh", x: 0, y: 0, width: 50, height: 10, style: "highlight", color: "#ffe600", rects: [{ x: 0, y: 0, width: 50, height: 10 }], text: "word" },
  { ...base, kind: "markup", id: "mu", x: 0, y: 0, width: 50, height: 10, style: "squiggly", color: "#e53935", rects: [{ x: 0, y: 0, width: 50, height: 10 }], text: "word" },
];
