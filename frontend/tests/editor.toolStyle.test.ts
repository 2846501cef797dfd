import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { OverlayObject, TextObject } from "../src/model/records";
import { fuzzyScore } from "../src/actions/palette";
import { applyStyleToObject } from "../src/editor/objects/objectKinds";
import {
  defaultToolStyle,
  fillDateTime,
  loadAuthorName,
  loadToolStyle,
  saveAuthorName,
  saveToolStyle,
  toolStyleKey,
  type StylePatch,
} from "../src/editor/objects/toolStyle";
import { deepFreeze } from "./support/docs";
import { MemoryStorage } from "./support/memoryStorage";
import { oneOfEach, textObj } from "./support/objects";
import { loadFontMetricsLib } from "../src/editor/objects/fontMetricsReady";

// The editor has its font metrics in before any layer that measures shows.
await loadFontMetricsLib();

let storage: MemoryStorage;
beforeEach(() => {
  storage = new MemoryStorage();
  vi.stubGlobal("localStorage", storage);
});
afterEach(() => vi.unstubAllGlobals());

describe("tool style persistence", () => {
  const cases: { name: string; stored: string | null; expect: Partial<typeof defaultToolStyle> }[] = [
    { name: "nothing stored", stored: null, expect: {} },
    { name: "broken JSON", stored: "{nope", expect: {} },
    { name: "not an object", stored: "[1,2]", expect: {} },
    { name: "a good value is taken", stored: '{"fontSize":20,"fontFamily":"lora"}', expect: { fontSize: 20, fontFamily: "lora" } },
    { name: "a value of the wrong type costs only that field", stored: '{"fontSize":"20","bold":true}', expect: { bold: true } },
    { name: "a colour where the default is null", stored: '{"textBg":"#ff0000"}', expect: { textBg: "#ff0000" } },
    { name: "null is taken where a field may be none", stored: '{"textBorder":null,"textBg":null}', expect: {} },
    { name: "null elsewhere is a bad value", stored: '{"color":null,"fontSize":null,"bold":false}', expect: {} },
    { name: "a number where a colour may be none is bad", stored: '{"textBg":5}', expect: {} },
    { name: "unpersisted fields are never read", stored: '{"opacity":0.2,"fill":"#000000","whiteoutColor":"#000000"}', expect: {} },
  ];
  it.each(cases)("$name", ({ stored, expect: changed }) => {
    if (stored !== null) storage.setItem(toolStyleKey, stored);
    expect(loadToolStyle()).toEqual({ ...defaultToolStyle, ...changed });
  });

  it("unreadable storage gives the defaults, and a failing write is dropped", () => {
    storage.broken = true;
    expect(loadToolStyle()).toEqual(defaultToolStyle);
    expect(() => saveToolStyle({ ...defaultToolStyle, fontSize: 30 })).not.toThrow();
  });

  it("writes only the persisted fields and reads them back", () => {
    saveToolStyle({ ...defaultToolStyle, fontSize: 30, opacity: 0.5, stamp: { label: "PAID", color: "#000000" }, textBorder: "#00ff00" });
    const stored = JSON.parse(storage.getItem(toolStyleKey)!);
    expect(stored).not.toHaveProperty("opacity");
    expect(stored).not.toHaveProperty("stamp");
    expect(loadToolStyle()).toEqual({ ...defaultToolStyle, fontSize: 30, textBorder: "#00ff00" });
  });

  it("keeps the author trimmed, empty when unreadable", () => {
    saveAuthorName("  Ann Smith ");
    expect(storage.getItem("vno-pdf-author")).toBe("Ann Smith");
    expect(loadAuthorName()).toBe("Ann Smith");
    storage.broken = true;
    expect(loadAuthorName()).toBe("");
  });
});

describe("applyStyleToObject", () => {
  const byId = (id: string) => deepFreeze(oneOfEach.find((o) => o.id === id)!);
  const pick = (o: OverlayObject, fields: string[]) =>
    Object.fromEntries(fields.map((f) => [f, (o as unknown as Record<string, unknown>)[f]]));
  const cases: { id: string; patch: StylePatch; fields: string[]; expected: Record<string, unknown> }[] = [
    { id: "ln", patch: { color: "#ff0000", strokeWidth: 5, fill: "#00ff00" }, fields: ["color", "strokeWidth", "fill"], expected: { color: "#ff0000", strokeWidth: 5, fill: undefined } },
    { id: "ink", patch: { color: "#ff0000", strokeWidth: 5 }, fields: ["color", "strokeWidth"], expected: { color: "#ff0000", strokeWidth: 5 } },
    { id: "el", patch: { fill: null, strokeWidth: 0 }, fields: ["fill", "strokeWidth", "color"], expected: { fill: null, strokeWidth: 0, color: "#000000" } },
    { id: "h", patch: { opacity: 0.2, color: "#ff0000" }, fields: ["opacity", "color"], expected: { opacity: 0.45, color: "#ffe600" } },
    { id: "h", patch: { highlightOpacity: 0.7, highlightColor: "#00ff00" }, fields: ["opacity", "color"], expected: { opacity: 0.7, color: "#00ff00" } },
    { id: "w", patch: { whiteoutColor: "#eeeeee", opacity: 0.5 }, fields: ["color", "opacity"], expected: { color: "#eeeeee", opacity: 0.5 } },
    { id: "mh", patch: { highlightColor: "#00ff00", markupColor: "#0000ff" }, fields: ["color"], expected: { color: "#00ff00" } },
    { id: "mu", patch: { highlightColor: "#00ff00", markupColor: "#0000ff" }, fields: ["color"], expected: { color: "#0000ff" } },
    { id: "nt", patch: { noteColor: "#00ff00", color: "#ff0000" }, fields: ["color"], expected: { color: "#00ff00" } },
    { id: "st", patch: { stamp: { label: "PAID", color: "#123456" } }, fields: ["label", "color", "sub"], expected: { label: "PAID", color: "#123456", sub: undefined } },
    { id: "im", patch: { color: "#ff0000", opacity: 0.3 }, fields: ["opacity", "color"], expected: { opacity: 0.3, color: undefined } },
    { id: "r", patch: { color: "#ff0000", whiteoutColor: "#000000" }, fields: ["color"], expected: { color: undefined } },
    // A 20 x 10 check at (100, 100) resized to 14: 14 x 7 about the same centre, stroke 2 x 0.7.
    { id: "mk", patch: { markSize: 14, markColor: "#ff0000" }, fields: ["x", "y", "width", "height", "strokeWidth", "color"], expected: { x: 103, y: 101.5, width: 14, height: 7, strokeWidth: 1.4, color: "#ff0000" } },
    { id: "mk", patch: { mark: "cross", strokeWidth: 3 }, fields: ["mark", "strokeWidth", "width"], expected: { mark: "cross", strokeWidth: 3, width: 20 } },
  ];
  it.each(cases)("$id with $patch", ({ id, patch, fields, expected }) => {
    const got = pick(applyStyleToObject(byId(id), patch), fields);
    for (const [k, v] of Object.entries(expected)) {
      if (typeof v === "number") expect(got[k]).toBeCloseTo(v, 9);
      else expect(got[k]).toEqual(v);
    }
  });

  it("keeps a line mark's size", () => {
    const line = deepFreeze({ ...byId("mk"), mark: "line" } as OverlayObject);
    expect(pick(applyStyleToObject(line, { markSize: 40 }), ["width", "height", "x"])).toEqual({ width: 20, height: 10, x: 100 });
  });

  it("fills the stamp subtitle's date and time", () => {
    const out = applyStyleToObject(byId("st"), { stamp: { label: "RECEIVED", color: "#000000", sub: "at {time}" } });
    expect((out as { sub?: string }).sub).toMatch(/^at \d\d:\d\d$/);
    expect(fillDateTime("{date} {time}", new Date(2026, 0, 2, 3, 4))).toBe(`${new Date(2026, 0, 2).toLocaleDateString()} 03:04`);
  });

  it("maps the text fields and refits the box to its text, top edge kept", () => {
    const t = deepFreeze(textObj("t", { y: 60, height: 20.8 }));
    const out = applyStyleToObject(t, {
      fontSize: 20,
      textBg: "#eeeeee",
      textBorder: "#000000",
      textBorderWidth: 2,
      textPadding: 3,
      bold: true,
      align: "center",
    }) as TextObject;
    expect(out).toMatchObject({ fontSize: 20, bg: "#eeeeee", border: "#000000", borderWidth: 2, padding: 3, bold: true, align: "center" });
    // One line of 20 x 1.2 plus (2 + 3) on each side.
    expect(out.height).toBeCloseTo(34, 9);
    expect(out.y).toBeCloseTo(60, 9);
    const cleared = applyStyleToObject(out, { textBg: null }) as TextObject;
    expect(cleared.bg).toBeNull();
  });

  it("grows a turned text box at its own bottom edge", () => {
    const t = deepFreeze(textObj("t", { x: 0, y: 0, width: 100, height: 20.8, rotation: 90 }));
    const out = applyStyleToObject(t, { fontSize: 28 }) as TextObject;
    // Height 4 + 33.6; the centre moves along the box's own down, which points left on the page.
    expect(out.height).toBeCloseTo(37.6, 9);
    expect(out.x + out.width / 2).toBeCloseTo(50 - (37.6 - 20.8) / 2, 9);
    expect(out.y + out.height / 2).toBeCloseTo(10.4, 9);
  });
});

describe("fuzzyScore", () => {
  it.each([
    ["save", "Save as", 1200],
    ["as", "Save as", 995],
    ["zi", "Zoom in", 51],
    ["sva", "Save as", 62],
    ["xyz", "Save", -1],
    ["", "Save", 0],
    ["   ", "Save", 0],
    ["SAVE ", "save as", 1200],
  ])("%j in %j scores %d", (query, text, score) => {
    expect(fuzzyScore(query, text)).toBe(score);
  });
});
