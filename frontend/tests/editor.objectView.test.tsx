// @vitest-environment jsdom
import { cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { overlayKinds, type OverlayObject, type TextEdit } from "../src/model/records";
import { HighlightBlendLayer, isHighlightLike, ObjectView, objectImageUrl } from "../src/editor/objects/ObjectView";
import { measureTextBox } from "../src/editor/objects/textBoxes";
import { oneOfEach, rectObj, textObj } from "./support/objects";
import { blankPage, makeDoc, textEdit } from "./support/docs";
import { StaticLayer } from "../src/editor/layers/DecorationsLayer";
import { coverPad, TextEditCover } from "../src/editor/layers/TextEditLayer";
import { loadFontMetricsLib } from "../src/editor/objects/fontMetricsReady";

// The editor has its font metrics in before any layer that measures shows.
await loadFontMetricsLib();

const byId = (id: string) => oneOfEach.find((o) => o.id === id)!;
const draw = (o: OverlayObject) => render(<ObjectView o={o} />).container;

// The URL cache lives as long as the module, so the numbers must too.
let n = 0;
beforeEach(() => {
  vi.stubGlobal("URL", Object.assign(URL, { createObjectURL: vi.fn(() => `blob:${++n}`) }));
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("ObjectView", () => {
  it.each([
    ["t", "svg.ov-textsvg"],
    ["w", "div.ov-fill"],
    ["r", "div.ov-fill.ov-redact"],
    ["rc", "svg.ov-svg rect"],
    ["el", "svg.ov-svg ellipse"],
    ["ln", "svg.ov-svg line"],
    ["ar", "svg.ov-svg polygon"],
    ["ink", "svg.ov-svg path"],
    ["im", "img.ov-img"],
    ["sg", "img.ov-img"],
    ["nt", "svg.ov-note"],
    ["st", "svg.ov-svg text"],
    ["mk", "svg.ov-svg path"],
    ["mu", "svg.ov-svg path"],
  ])("draws %s as %s", (id, selector) => {
    expect(draw(byId(id)).querySelector(selector)).not.toBeNull();
  });

  it.each(overlayKinds.map((k) => [k]))("shows every kind of object: %s over the page or in the highlight layer", (kind) => {
    const o = oneOfEach.find((x) => x.kind === kind)!;
    expect(o, `a sample of kind "${kind}"`).toBeDefined();
    const over = draw(o).childElementCount;
    const blended = render(<HighlightBlendLayer objs={[o]} k={1} style={{}} />).container.querySelectorAll(".ov-hl").length;
    expect(over + blended).toBeGreaterThan(0);
  });

  it("leaves highlights to the blend layer", () => {
    expect(draw(byId("h")).childElementCount).toBe(0);
    expect(draw(byId("mh")).childElementCount).toBe(0);
    expect(oneOfEach.filter(isHighlightLike).map((o) => o.id)).toEqual(["h", "mh"]);
  });

  it("gives a rectangle without stroke no outline and without fill a clear inside", () => {
    const rect = draw(rectObj("a", 0, 0, 20, 10, { strokeWidth: 0 } as Partial<OverlayObject>)).querySelector("rect")!;
    expect([rect.getAttribute("stroke"), rect.getAttribute("fill"), rect.getAttribute("width")]).toEqual(["none", "none", "20"]);
    const inset = draw(rectObj("b", 0, 0, 20, 10)).querySelector("rect")!;
    expect([inset.getAttribute("x"), inset.getAttribute("width"), inset.getAttribute("height")]).toEqual(["1", "18", "8"]);
  });

  it("draws a resolved note faded with a green tick", () => {
    const svg = draw(byId("nt")).querySelector("svg")!;
    expect(svg.getAttribute("opacity")).toBe("0.55");
    expect([...svg.querySelectorAll("path")].map((p) => p.getAttribute("stroke"))).toEqual(["#404040", "#1b8a3a"]);
  });

  it("keeps one image URL per asset", () => {
    const a = byId("im") as Parameters<typeof objectImageUrl>[0];
    expect(objectImageUrl(a)).toBe(objectImageUrl({ ...a }));
    expect(objectImageUrl(byId("sg") as Parameters<typeof objectImageUrl>[0])).not.toBe(objectImageUrl(a));
  });
});

describe("TextObjectView", () => {
  it("draws the lines of the shared layout, not the browser's", () => {
    const o = textObj("t", { text: "First line\n\nthird", width: 300, height: 60, align: "center" });
    const layout = measureTextBox(o);
    const texts = [...draw(o).querySelectorAll("text")];
    // The empty middle line draws nothing but keeps its place.
    expect(texts.map((t) => t.textContent)).toEqual(["First line", "third"]);
    expect(texts.map((t) => [Number(t.getAttribute("x")), Number(t.getAttribute("y"))])).toEqual(
      [layout.lines[0]!, layout.lines[2]!].map((l) => [l.x, l.baseline]),
    );
    const svg = draw(o).querySelector("svg")!;
    expect(svg.getAttribute("viewBox")).toBe("0 0 300 60");
  });

  it("shows a family without a bold file in its regular face", () => {
    const g = draw(textObj("t", { fontFamily: "greatvibes", bold: true })).querySelector("g")!;
    expect(g.getAttribute("font-weight")).toBe("400");
    expect(g.getAttribute("font-family")).toBe('"VNL Great Vibes", cursive');
  });

  it("stops underline and strike bars before the trailing letter spacing", () => {
    const o = textObj("t", { text: "Hi", underline: true, strike: true, letterSpacing: 3 });
    const line = measureTextBox(o).lines[0]!;
    const bars = [...draw(o).querySelectorAll("svg > rect")];
    expect(bars).toHaveLength(2);
    for (const b of bars) expect(Number(b.getAttribute("width"))).toBeCloseTo(line.width - 3, 9);
  });

  it("draws the background and border inside the box", () => {
    const rects = [...draw(textObj("t", { bg: "#eeeeee", border: "#ff0000", borderWidth: 2 })).querySelectorAll("svg > rect")];
    expect(rects.map((r) => [r.getAttribute("fill"), r.getAttribute("stroke"), r.getAttribute("x")])).toEqual([
      ["#eeeeee", null, "0"],
      ["none", "#ff0000", "1"],
    ]);
  });
});

describe("HighlightBlendLayer", () => {
  it("draws each highlight and highlight markup rectangle, scaled, in one multiplied layer", () => {
    const objs = [byId("h"), { ...byId("mh"), x: 10, y: 20 } as OverlayObject];
    const root = render(<HighlightBlendLayer objs={objs} k={2} style={{}} />).container.firstElementChild!;
    expect(root.className).toBe("ov-rot ov-blend");
    const boxes = [...root.querySelectorAll<HTMLElement>(".ov-hl")];
    expect(boxes.map((b) => [b.style.left, b.style.top, b.style.width, b.style.opacity])).toEqual([
      ["0px", "0px", "100px", "0.45"],
      ["20px", "40px", "100px", "1"],
    ]);
    expect(render(<HighlightBlendLayer objs={[]} k={2} style={{}} />).container.childElementCount).toBe(0);
  });
});

describe("StaticLayer", () => {
  const page = blankPage("p1", 200, 100);
  const retyped: TextEdit = {
    ...textEdit("run-1"),
    x: 20,
    y: 30,
    width: 60,
    height: 12,
    baseline: 40,
    text: "Total due",
    size: 10,
    color: "#123456",
    bgColor: "#fafaf0",
    font: { key: "src-a:f1", name: "ABCDEF+Georgia-BoldItalic", bold: true, italic: true, serif: true, mono: false },
  };

  it("shows retyped text as the editor does: a cover in the page's colour carrying the new text in the run's font", () => {
    const doc = makeDoc([page], { textEdits: { p1: [retyped] } });
    const root = render(<StaticLayer session={doc} pageRef={page} k={0.5} />).container;
    const cover = root.querySelector<HTMLElement>(".static-layer .te-cover")!;
    const pad = coverPad(retyped);
    expect([cover.style.left, cover.style.top, cover.style.background]).toEqual([
      `${(20 - pad) * 0.5}px`,
      `${(30 - pad) * 0.5}px`,
      "rgb(250, 250, 240)",
    ]);
    const text = cover.querySelector<HTMLElement>(".te-text")!;
    expect([text.textContent, text.style.fontWeight, text.style.fontStyle, text.style.fontSize, text.style.color]).toEqual([
      "Total due",
      "700",
      "italic",
      "5px",
      "rgb(18, 52, 86)",
    ]);
    expect(text.style.fontFamily).toContain("Georgia");
    // The same markup as the page's own cover, so a thumbnail can't drift from the page.
    const own = render(<TextEditCover e={retyped} k={0.5} />).container.innerHTML;
    expect(cover.outerHTML).toBe(own);
  });

  it("draws nothing for a page without additions", () => {
    expect(render(<StaticLayer session={makeDoc([page])} pageRef={page} k={1} />).container.childElementCount).toBe(0);
  });
});
