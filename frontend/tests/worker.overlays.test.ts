import { describe, expect, it } from "vitest";
import { PDFArray, PDFDict, PDFDocument, PDFName, PDFString, PDFHexString, PDFStream } from "pdf-lib";

import type { ExportJob } from "../src/model/exportMessages";
import type { PageRef } from "../src/model/model";
import { defaultDecorations, type Decorations, type OverlayObject } from "../src/model/records";
import { arrowShaftEnd } from "../src/model/layout";
import { buildPdf } from "../src/worker/build";
import { parseHexColor, pdfDate } from "../src/worker/colors";
import { fontFile, loadBack, pageContent, parseOps, qpdfCheck, readText, streamText, type Op } from "./support/pdfCheck";
import { jobOf, save, srcPages, textPages } from "./support/workerFixtures";
import { pixelAt, popplerPixels } from "./support/rawPdf";
import { createCanvas } from "@napi-rs/canvas";
import { jpegOrientation } from "../src/model/exifOrientation";

const lato = fontFile("lato/400Regular/Lato_400Regular.ttf");
// 1x1 red PNG.
const png = Uint8Array.from(
  atob("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=="),
  (c) => c.charCodeAt(0),
);

const base = { id: "ov-1", x: 10, y: 20, width: 100, height: 50, rotation: 0, opacity: 1 };

function page(over: Partial<PageRef> = {}): PageRef {
  return { kind: "blank", key: "pg", width: 612, height: 792, rotation: 0, ...over } as PageRef;
}

async function build(job: Partial<ExportJob>): Promise<{ doc: PDFDocument; ops: Op[]; bytes: Uint8Array }> {
  const bytes = await buildPdf({ sources: [], pages: [page()], ...job });
  expect(qpdfCheck(bytes).code).toBe(0);
  const doc = await loadBack(bytes);
  return { doc, ops: parseOps(pageContent(doc, 0)), bytes };
}

function drawOne(obj: OverlayObject, job: Partial<ExportJob> = {}) {
  return build({ overlays: { pg: [obj] }, ...job });
}

// The operators drawn inside the object's own box, after its matrix.
function boxOps(ops: Op[]): { matrix: number[]; inside: Op[] } {
  const at = ops.findIndex((o, i) => o.op === "cm" && ops[i - 1]?.op === "q");
  let depth = 0;
  let end = at + 1;
  for (; end < ops.length; end++) {
    if (ops[end]!.op === "q") depth++;
    if (ops[end]!.op === "Q") {
      if (depth === 0) break;
      depth--;
    }
  }
  return { matrix: ops[at]!.args as number[], inside: ops.slice(at + 1, end) };
}

const paints = new Set(["f", "F", "f*", "S", "s", "B", "B*", "b", "b*"]);

function near(actual: number[], expected: number[]) {
  expect(actual).toHaveLength(expected.length);
  actual.forEach((v, i) => expect(v).toBeCloseTo(expected[i]!, 6));
}

describe("placing objects", () => {
  it("turns each object about its centre from the crop box's top-left", async () => {
    const rect = { ...base, kind: "rect", color: "#ff0000", strokeWidth: 4, fill: null } as OverlayObject;
    const cases = [
      { name: "upright", obj: rect, page: page(), matrix: [1, 0, 0, 1, 10, 722] },
      { name: "turned 90", obj: { ...rect, rotation: 90 }, page: page(), matrix: [0, -1, 1, 0, 35, 797] },
      // A crop of the page applies after drawing: placement uses the uncropped box.
      { name: "cropped page", obj: rect, page: page({ crop: { x: 100, y: 100, width: 200, height: 200 } }), matrix: [1, 0, 0, 1, 10, 722] },
    ];
    for (const c of cases) {
      const { ops } = await build({ pages: [c.page], overlays: { pg: [c.obj] } });
      const { matrix, inside } = boxOps(ops);
      near(matrix, c.matrix);
      // The outline rectangle sits inset by half the stroke.
      expect(inside.find((o) => o.op === "cm")?.args, c.name).toEqual([1, 0, 0, 1, 2, 2]);
      expect(inside.filter((o) => o.op === "l").map((o) => o.args), c.name).toContainEqual([96, 46]);
    }
  });

  it("places against an offset crop box of a source page", async () => {
    const doc = await textPages(["X"]);
    doc.getPage(0).setCropBox(50, 100, 400, 500);
    const bytes = await save(doc);
    const obj = { ...base, kind: "whiteout", color: "#ffffff" } as OverlayObject;
    const out = await buildPdf(jobOf([{ id: "s", name: "s.pdf", bytes }], srcPages("s", [0]), { overlays: { "s-0": [obj] } }));
    const { matrix } = boxOps(parseOps(pageContent(await loadBack(out), 0)));
    near(matrix, [1, 0, 0, 1, 60, 100 + 500 - 70]);
  });

  it("draws each kind with its own operators", async () => {
    const cases: { name: string; obj: OverlayObject; check: (inside: Op[], doc: PDFDocument) => void }[] = [
      {
        name: "rect without stroke or fill paints nothing",
        obj: { ...base, kind: "rect", color: "#000000", strokeWidth: 0, fill: null } as OverlayObject,
        check: (inside) => expect(inside.filter((o) => paints.has(o.op))).toEqual([]),
      },
      {
        name: "whiteout is a filled box in its colour",
        obj: { ...base, kind: "whiteout", color: "#ffffff" } as OverlayObject,
        check: (inside) => {
          expect(inside.find((o) => o.op === "rg")?.args).toEqual([1, 1, 1]);
          expect(inside.some((o) => o.op === "f")).toBe(true);
        },
      },
      {
        name: "highlight multiplies",
        obj: { ...base, kind: "highlight", color: "#ffff00", opacity: 0.5 } as OverlayObject,
        check: (_, doc) => {
          const gs = doc.getPage(0).node.Resources()!.lookup(PDFName.of("ExtGState"), PDFDict);
          const states = gs.keys().map((k) => gs.lookup(k, PDFDict));
          expect(states.some((s) => s.get(PDFName.of("BM")) === PDFName.of("Multiply"))).toBe(true);
        },
      },
      {
        name: "ellipse is made of curves",
        obj: { ...base, kind: "ellipse", color: "#000000", strokeWidth: 2, fill: "#00ff00" } as OverlayObject,
        check: (inside) => {
          expect(inside.filter((o) => o.op === "c").length).toBeGreaterThanOrEqual(4);
          expect(inside.some((o) => o.op === "B")).toBe(true);
        },
      },
      {
        name: "arrow shaft stops short of the tip, head filled",
        obj: { ...base, kind: "arrow", x1: 0, y1: 0.5, x2: 1, y2: 0.5, color: "#000000", strokeWidth: 2 } as OverlayObject,
        check: (inside) => {
          const end = arrowShaftEnd(0, 25, 100, 25, 2);
          const line = inside.find((o) => o.op === "l")!;
          near(line.args as number[], [end.x, 50 - end.y]);
          expect(end.x).toBeCloseTo(100 - 0.8 * 9, 6);
          expect(inside.some((o) => o.op === "J" && o.args[0] === 1)).toBe(true);
          expect(inside.some((o) => o.op === "f")).toBe(true);
        },
      },
      {
        name: "ink strokes with round caps and no fill",
        obj: { ...base, kind: "ink", strokes: [[0, 0, 0.5, 0.5, 1, 0]], color: "#0000ff", strokeWidth: 3 } as OverlayObject,
        check: (inside) => {
          expect(inside.some((o) => o.op === "S")).toBe(true);
          expect(inside.some((o) => o.op === "f" || o.op === "B")).toBe(false);
          expect(inside.some((o) => o.op === "J" && o.args[0] === 1)).toBe(true);
        },
      },
      {
        name: "mark uses round joins",
        obj: { ...base, kind: "mark", mark: "check", color: "#000000", strokeWidth: 2 } as OverlayObject,
        check: (inside) => {
          expect(inside.some((o) => o.op === "j" && o.args[0] === 1)).toBe(true);
          expect(inside.some((o) => o.op === "S")).toBe(true);
        },
      },
      {
        name: "line runs between its end points with round caps",
        obj: { ...base, kind: "line", x1: 0, y1: 0, x2: 1, y2: 1, color: "#000000", strokeWidth: 3 } as OverlayObject,
        check: (inside) => {
          expect(inside.find((o) => o.op === "m")?.args).toEqual([0, 50]);
          expect(inside.find((o) => o.op === "l")?.args).toEqual([100, 0]);
          expect(inside.some((o) => o.op === "J" && o.args[0] === 1)).toBe(true);
        },
      },
      {
        name: "signature draws its image over the box",
        obj: { ...base, kind: "signature", assetId: "sig", bytes: png, mime: "image/png" } as OverlayObject,
        check: (inside) => {
          expect(inside.some((o) => o.op === "Do")).toBe(true);
          expect(inside.some((o) => o.op === "cm" && o.args[0] === 100 && o.args[3] === 50)).toBe(true);
        },
      },
      {
        name: "highlight markup multiplies one box per rectangle",
        obj: {
          ...base,
          kind: "markup",
          style: "highlight",
          color: "#ffff00",
          text: "",
          rects: [
            { x: 0, y: 0, width: 50, height: 10 },
            { x: 0, y: 15, width: 60, height: 10 },
          ],
        } as OverlayObject,
        check: (inside) => expect(inside.filter((o) => o.op === "f")).toHaveLength(2),
      },
      {
        name: "squiggly markup strokes a wave",
        obj: { ...base, kind: "markup", style: "squiggly", color: "#ff0000", text: "", rects: [{ x: 0, y: 0, width: 50, height: 10 }] } as OverlayObject,
        check: (inside) => {
          expect(inside.filter((o) => o.op === "S")).toHaveLength(1);
          expect(inside.filter((o) => o.op === "l").length).toBeGreaterThan(5);
        },
      },
      {
        name: "underline markup draws one bar per rectangle",
        obj: {
          ...base,
          kind: "markup",
          style: "underline",
          color: "#ff0000",
          text: "",
          rects: [
            { x: 0, y: 0, width: 50, height: 10 },
            { x: 0, y: 15, width: 60, height: 10 },
            { x: 0, y: 30, width: 30, height: 10 },
          ],
        } as OverlayObject,
        check: (inside) => expect(inside.filter((o) => o.op === "f")).toHaveLength(3),
      },
    ];
    for (const c of cases) {
      const { ops, doc } = await drawOne(c.obj);
      const { inside } = boxOps(ops);
      try {
        c.check(inside, doc);
      } catch (e) {
        throw new Error(`${c.name}: ${(e as Error).message}`);
      }
    }
  });

  it("never writes redactions or the box of a note", async () => {
    const { ops, doc } = await build({
      overlays: {
        pg: [
          { ...base, kind: "redact" } as OverlayObject,
          { ...base, kind: "note", color: "#ffcc00", comment: { text: "hi", author: "", time: 0 } } as OverlayObject,
        ],
      },
    });
    expect(ops.filter((o) => o.op === "cm")).toEqual([]);
    expect(doc.getPage(0).node.lookup(PDFName.of("Annots"), PDFArray).size()).toBe(1);
  });

  it("embeds an image once however many objects show it", async () => {
    const img = { ...base, kind: "image", assetId: "img-1", bytes: png, mime: "image/png" } as OverlayObject;
    const { doc, bytes } = await build({
      pages: [page({ key: "a" } as Partial<PageRef>), page({ key: "b" } as Partial<PageRef>)],
      overlays: { a: [img, { ...img, id: "ov-2", x: 200 }], b: [img] },
    });
    let images = 0;
    for (const [, obj] of doc.context.enumerateIndirectObjects()) {
      if (obj instanceof PDFStream && obj.dict.get(PDFName.of("Subtype")) === PDFName.of("Image")) images++;
    }
    expect(images).toBe(1);
    expect(parseOps(pageContent(doc, 0)).filter((o) => o.op === "Do")).toHaveLength(2);
    expect(bytes.length).toBeGreaterThan(0);
  });

  it("writes a text box's lines where the editor laid them out", async () => {
    const obj = {
      ...base,
      kind: "text",
      x: 100,
      y: 100,
      width: 300,
      height: 40,
      text: "Hello world",
      fontFamily: "lato",
      fontSize: 20,
      color: "#000000",
      align: "left",
      bold: false,
      italic: false,
      underline: true,
      strike: false,
      bg: null,
      border: null,
    } as OverlayObject;
    const { bytes, ops } = await drawOne(obj, { fonts: { lato } });
    const [p] = await readText(bytes);
    const item = p!.items.find((t) => t.str.includes("Hello"))!;
    expect(item.str).toBe("Hello world");
    // Left-aligned: border none, padding 2.
    expect(item.x).toBeCloseTo(100 + 2, 3);
    expect(item.y).toBeLessThan(792 - 100);
    expect(item.y).toBeGreaterThan(792 - 140);
    // The underline bar is one filled rectangle.
    expect(boxOps(ops).inside.filter((o) => o.op === "f")).toHaveLength(1);
  });

  // A plain Lato text box.
  const latoBox = (text: string, bg: string | null = null) =>
    ({
      ...base,
      kind: "text",
      text,
      fontFamily: "lato",
      fontSize: 12,
      color: "#000000",
      align: "left",
      bold: false,
      italic: false,
      underline: false,
      strike: false,
      bg,
      border: null,
    }) as OverlayObject;

  it("falls back to Helvetica for a family whose files the job doesn't carry", async () => {
    const { doc } = await drawOne(latoBox("Plain"));
    const fonts = doc.getPage(0).node.Resources()!.lookup(PDFName.of("Font"), PDFDict);
    const bases = fonts.keys().map((k) => fonts.lookup(k, PDFDict).get(PDFName.of("BaseFont"))?.toString());
    expect(bases).toEqual(["/Helvetica"]);
  });

  it("draws a blank text box's background without its font, even one that can't be embedded", async () => {
    // Not a font file: embedding it fails, and nothing needs it.
    const { doc, ops } = await drawOne(latoBox("  \n ", "#ffff00"), { fonts: { lato: new Uint8Array([0, 1, 2, 3]) } });
    expect(boxOps(ops).inside.filter((o) => o.op === "f")).toHaveLength(1);
    const fonts = doc.getPage(0).node.Resources()?.lookupMaybe(PDFName.of("Font"), PDFDict);
    expect(fonts?.keys() ?? []).toEqual([]);
  });

  it("rejects a mark kind it doesn't know", async () => {
    const obj = { ...base, kind: "mark", mark: "star", color: "#000000", strokeWidth: 2 } as unknown as OverlayObject;
    await expect(buildPdf({ sources: [], pages: [page()], overlays: { pg: [obj] } })).rejects.toThrow(/star/);
  });

  it("writes a stamp's label and sub-line in bold Helvetica", async () => {
    const obj = { ...base, width: 160, height: 60, kind: "stamp", label: "APPROVED", sub: "by Ann", color: "#2e7d32" } as OverlayObject;
    const { bytes, ops } = await drawOne(obj);
    const [p] = await readText(bytes);
    expect(p!.items.map((t) => t.str)).toEqual(expect.arrayContaining(["APPROVED", "by Ann"]));
    expect(boxOps(ops).inside.filter((o) => o.op === "S")).toHaveLength(1);
  });
});

describe("notes", () => {
  it("turns notes and commented markups into comment annotations", async () => {
    const time = Date.UTC(2024, 0, 2, 3, 4, 5);
    const { doc } = await build({
      overlays: {
        pg: [
          { ...base, x: 40, y: 60, kind: "note", color: "#ffcc00", comment: { text: "Check this", author: "", time } } as OverlayObject,
          {
            ...base,
            x: 40,
            y: 60,
            kind: "note",
            color: "#00ccff",
            comment: { text: "Done", author: "Bo", time, resolved: true },
          } as OverlayObject,
          {
            ...base,
            x: 100,
            y: 200,
            kind: "markup",
            style: "underline",
            color: "#ff0000",
            text: "",
            rects: [{ x: 30, y: 10, width: 50, height: 10 }],
            comment: { text: "why?", author: "Cy", time },
          } as OverlayObject,
          { ...base, kind: "markup", style: "strike", color: "#ff0000", text: "", rects: [], comment: { text: "  ", author: "", time } } as OverlayObject,
        ],
      },
    });
    const annots = doc
      .getPage(0)
      .node.lookup(PDFName.of("Annots"), PDFArray)
      .asArray()
      .map((r) => doc.context.lookup(r) as PDFDict);
    expect(annots).toHaveLength(3);
    const text = (d: PDFDict, k: string) => (d.lookup(PDFName.of(k)) as PDFString | PDFHexString | undefined)?.decodeText();
    const rect = (d: PDFDict) => d.lookup(PDFName.of("Rect"), PDFArray).asArray().map((n) => Number(n.toString()));
    const [first, second, markup] = annots as [PDFDict, PDFDict, PDFDict];
    expect(first.get(PDFName.of("Subtype"))).toBe(PDFName.of("Text"));
    // Saved under the name the window shows for a note without an author.
    expect(text(first, "T")).toBe("You");
    expect(text(first, "Contents")).toBe("Check this");
    expect(text(first, "M")).toBe("D:20240102030405Z");
    expect(rect(first)).toEqual([40, 792 - 60 - 18, 58, 792 - 60]);
    expect(first.get(PDFName.of("State"))).toBeUndefined();
    expect(text(second, "State")).toBe("Completed");
    expect(text(second, "StateModel")).toBe("Review");
    expect(text(second, "T")).toBe("Bo");
    // 18 to the left of and 4 above the first rectangle.
    expect(rect(markup)).toEqual([100 + 30 - 18, 792 - (200 + 10 - 4) - 18, 100 + 30, 792 - (200 + 10 - 4)]);
    const ap = first.lookup(PDFName.of("AP"), PDFDict).lookup(PDFName.of("N")) as PDFStream;
    expect(ap.dict.lookup(PDFName.of("BBox"), PDFArray).asArray().map(String)).toEqual(["0", "0", "18", "18"]);
  });

  it("reads colours and dates as the file writes them", () => {
    expect(parseHexColor("#FF8000")).toEqual([1, 128 / 255, 0]);
    expect(parseHexColor(" 00ff00 ")).toEqual([0, 1, 0]);
    for (const bad of ["red", "#fff", "#12345g", "", null]) expect(parseHexColor(bad as string)).toEqual([0, 0, 0]);
    expect(pdfDate(Date.UTC(1999, 11, 31, 23, 59, 58))).toBe("D:19991231235958Z");
  });
});

function decorations(over: Partial<Decorations> = {}): Decorations {
  return { ...defaultDecorations(), ...over };
}

describe("decorations", () => {
  it("numbers pages and writes Bates numbers on the page as seen", async () => {
    const d = decorations({
      texts: [
        { id: "a", enabled: true, text: "Page {n} of {total}", pos: "bc" },
        { id: "b", enabled: true, text: "{bates}", pos: "tr" },
      ],
      bates: { prefix: "ACME-", suffix: "", start: 7, digits: 4 },
    });
    const pages: PageRef[] = [
      page({ key: "a" } as Partial<PageRef>),
      page({ key: "b", rotation: 90 } as Partial<PageRef>),
      page({ key: "c", crop: { x: 0, y: 0, width: 300, height: 400 } } as Partial<PageRef>),
    ];
    const bytes = await buildPdf({ sources: [], pages, decorations: d });
    expect(qpdfCheck(bytes).code).toBe(0);
    const read = await readText(bytes);
    const find = (i: number, s: string) => read[i]!.items.find((t) => t.str === s)!;
    expect(find(0, "Page 1 of 3")).toBeDefined();
    expect(find(1, "ACME-0008")).toBeDefined();
    expect(find(2, "Page 3 of 3")).toBeDefined();
    // Upright page: footer near the bottom, centred.
    const foot = find(0, "Page 1 of 3");
    expect(foot.y).toBeLessThan(40);
    expect(foot.x + foot.width / 2).toBeCloseTo(306, 0);
    // Turned page: the footer runs along the page's right edge in PDF space
    // (the bottom as seen).
    const turned = find(1, "Page 2 of 3");
    expect(turned.x).toBeGreaterThan(612 - 40);
    // Cropped page: laid out against the crop, which now starts at y 392.
    const cropped = find(2, "Page 3 of 3");
    expect(cropped.y).toBeGreaterThan(392);
    expect(cropped.y).toBeLessThan(392 + 40);
    expect(cropped.x + cropped.width / 2).toBeCloseTo(150, 0);
  });

  it("tiles a text watermark with one graphics state and one font per page", async () => {
    const d = decorations({
      watermark: { ...defaultDecorations().watermark, enabled: true, layout: "tile", text: "DRAFT", size: 30 },
    });
    const { doc } = await build({ pages: [page({ rotation: 90 })], decorations: d });
    const ops = parseOps(pageContent(doc, 0));
    const shows = ops.filter((o) => o.op === "Tj");
    expect(shows.length).toBeGreaterThan(4);
    const res = doc.getPage(0).node.Resources()!;
    const gs = res.lookup(PDFName.of("ExtGState"), PDFDict).keys().map(String).filter((k) => k.startsWith("/VnoWm"));
    const fonts = res.lookup(PDFName.of("Font"), PDFDict).keys().map(String).filter((k) => k.startsWith("/VnoWmF"));
    expect(gs).toHaveLength(1);
    expect(fonts).toHaveLength(1);
    expect(new Set(ops.filter((o) => o.op === "gs").map((o) => o.args[0]))).toEqual(new Set([gs[0]]));
    const state = res.lookup(PDFName.of("ExtGState"), PDFDict).lookup(PDFName.of(gs[0]!.slice(1)), PDFDict);
    expect(state.get(PDFName.of("ca"))?.toString()).toBe("0.15");
  });

  it("embeds an image watermark once for all pages and scales it to its size", async () => {
    const d = decorations({
      watermark: {
        ...defaultDecorations().watermark,
        enabled: true,
        kind: "image",
        image: { bytes: png, mime: "image/png", w: 1, h: 1 },
        size: 0.5,
        rotation: 0,
      },
    });
    const { doc } = await build({ pages: [page({ key: "a" } as Partial<PageRef>), page({ key: "b" } as Partial<PageRef>)], decorations: d });
    let images = 0;
    for (const [, obj] of doc.context.enumerateIndirectObjects()) {
      if (obj instanceof PDFStream && obj.dict.get(PDFName.of("Subtype")) === PDFName.of("Image")) images++;
    }
    expect(images).toBe(1);
    for (const i of [0, 1]) {
      const ops = parseOps(pageContent(doc, i));
      const at = ops.findIndex((o) => o.op === "Do");
      // Half the page wide, square like the image, centred on the page.
      expect(ops[at - 1]!.args).toEqual([306, 0, 0, 306, 0, 0]);
      expect(ops.find((o) => o.op === "cm" && o.args[4] === 153)?.args[5]).toBeCloseTo(396 - 153, 6);
    }
  });

  it("puts an under watermark in the page's first content stream", async () => {
    const src = await textPages(["BODY"]);
    const bytes = await save(src);
    const d = decorations({ watermark: { ...defaultDecorations().watermark, enabled: true, under: true } });
    const out = await buildPdf(jobOf([{ id: "s", name: "s.pdf", bytes }], srcPages("s", [0]), { decorations: d }));
    expect(qpdfCheck(out).code).toBe(0);
    const doc = await loadBack(out);
    const contents = doc.getPage(0).node.lookup(PDFName.of("Contents"), PDFArray);
    const first = streamText(doc.context.lookup(contents.get(0)) as PDFStream);
    expect(parseOps(first).map((o) => o.op)).toEqual(expect.arrayContaining(["gs", "Tj"]));
    expect(first).not.toContain("BODY");
    expect(pageContent(doc, 0)).toContain("BODY");
  });
});

// ---- photos with an EXIF orientation ----------------------------------------------

type Rgb = [number, number, number];
const quadrants: Record<string, Rgb> = { tl: [255, 0, 0], tr: [0, 0, 255], bl: [0, 160, 0], br: [255, 255, 0] };

// A 40 × 20 JPEG, one colour per quadrant, tagged with `orientation`.
async function turnedJpeg(orientation: number): Promise<Uint8Array> {
  const canvas = createCanvas(40, 20);
  const ctx = canvas.getContext("2d");
  const fill = ([r, g, b]: Rgb, x: number, y: number) => {
    ctx.fillStyle = `rgb(${r},${g},${b})`;
    ctx.fillRect(x, y, 20, 10);
  };
  fill(quadrants.tl!, 0, 0);
  fill(quadrants.tr!, 20, 0);
  fill(quadrants.bl!, 0, 10);
  fill(quadrants.br!, 20, 10);
  const jpeg = new Uint8Array(await canvas.encode("jpeg", 95));
  // APP1: "Exif\0\0", a big-endian TIFF header, one IFD entry (0x0112, SHORT, 1).
  const tiff = [0x4d, 0x4d, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, orientation, 0, 0, 0, 0, 0, 0];
  const body = [..."Exif"].map((c) => c.charCodeAt(0)).concat([0, 0], tiff);
  const app1 = [0xff, 0xe1, (body.length + 2) >> 8, (body.length + 2) & 0xff, ...body];
  return new Uint8Array([...jpeg.subarray(0, 2), ...app1, ...jpeg.subarray(2)]);
}

// Where a stored point (x, y from the top-left, 0 to 1) is shown, per the tag.
const shownAt: Record<number, (x: number, y: number) => [number, number]> = {
  1: (x, y) => [x, y],
  2: (x, y) => [1 - x, y],
  3: (x, y) => [1 - x, 1 - y],
  4: (x, y) => [x, 1 - y],
  5: (x, y) => [y, x],
  6: (x, y) => [1 - y, x],
  7: (x, y) => [1 - y, 1 - x],
  8: (x, y) => [y, 1 - x],
};

describe("a JPEG photo with an EXIF orientation", () => {
  it("as an image watermark is drawn turned into its size", async () => {
    const bytes = await turnedJpeg(6);
    // Shown 20 wide and 40 high, as the decoded picture measures.
    const d = decorations({
      watermark: { ...defaultDecorations().watermark, enabled: true, kind: "image", image: { bytes, mime: "image/jpeg", w: 20, h: 40 }, size: 0.5, rotation: 0 },
    });
    const { doc } = await build({ pages: [page({ key: "a", width: 200, height: 200 } as Partial<PageRef>)], decorations: d });
    const ops = parseOps(pageContent(doc, 0));
    const at = ops.findIndex((o) => o.op === "Do");
    // Half the page wide: 100 by 200, the stored picture's width along the shown height.
    expect(ops[at - 1]!.args).toEqual([0, -200, 100, 0, 0, 200]);
  });

  it.each([1, 2, 3, 4, 5, 6, 7, 8])("is saved as the screen shows it (orientation %i)", async (orientation) => {
    const bytes = await turnedJpeg(orientation);
    expect(jpegOrientation(bytes)).toBe(orientation);
    // The box has the shown shape, as the editor sizes it from the decoded picture.
    const [w, h] = orientation >= 5 ? [20, 40] : [40, 20];
    const obj = { ...base, x: 0, y: 0, width: w, height: h, kind: "image", assetId: "photo", bytes, mime: "image/jpeg" } as OverlayObject;
    const built = await buildPdf(jobOf([], [page({ width: w, height: h })], { overlays: { pg: [obj] } }));
    expect(qpdfCheck(built).code).toBe(0);
    const img = popplerPixels(built);
    const centres: Record<string, [number, number]> = { tl: [0.25, 0.25], tr: [0.75, 0.25], bl: [0.25, 0.75], br: [0.75, 0.75] };
    for (const [name, [x, y]] of Object.entries(centres)) {
      const [sx, sy] = shownAt[orientation]!(x, y);
      const got = pixelAt(img, Math.floor(sx * img.width), Math.floor(sy * img.height));
      const want = quadrants[name]!;
      expect(got.every((v, i) => Math.abs(v - want[i]!) < 48), `${name}: ${got} for ${want}`).toBe(true);
    }
  });
});
