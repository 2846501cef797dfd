// Marks placed over found text cover the glyphs the renderer draws for each
// match, in every kind of font and text state. Each case draws a line as
// three runs (before, match, after); drawing it again with the match, or
// with what follows it, in white and comparing the renderer's
// pictures gives exactly the ink of those glyphs, which the marks must
// cover (the match) and stay off (the words after it).
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { afterAll, describe, expect, it } from "vitest";
import { createCanvas } from "@napi-rs/canvas";
import fontkit from "@pdf-lib/fontkit";
import {
  PDFDocument,
  PDFName,
  PDFNumber,
  PDFString,
  StandardFonts,
  beginText,
  endText,
  setCharacterSpacing,
  setCharacterSqueeze,
  setFillingGrayscaleColor,
  setFontAndSize,
  setTextMatrix,
  setTextRise,
  setWordSpacing,
  showText,
  type PDFHexString,
  type PDFOperator,
  type PDFRef,
} from "pdf-lib";

import { loadSource } from "../src/core/loader";
import { pdfjsLib } from "../src/core/renderer/pdfjs";
import { findRedactionRects } from "../src/editor/dialogs/redaction";
import type { Source } from "../src/model/model";
import type { Rect } from "../src/model/records";
import { makeDoc } from "./support/docs";

const require = createRequire(import.meta.url);
const standardFontDataUrl = require.resolve("pdfjs-dist/package.json").replace(/package\.json$/, "standard_fonts/");
const loraPath = require.resolve("@expo-google-fonts/lora/400Regular/Lora_400Regular.ttf");

type Encoder = (text: string) => PDFHexString | PDFString;

// A Type 3 font of plain blocks, each glyph inked from 40 units after its
// start to 40 before its end, with widths that differ from letter to letter.
function type3Font(pdf: PDFDocument): { ref: PDFRef; encode: Encoder } {
  const names: [string, string][] = [[" ", "space"], ["-", "hyphen"]];
  for (const [i, n] of ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"].entries()) names.push([String(i), n]);
  for (let c = 65; c <= 90; c++) names.push([String.fromCharCode(c), String.fromCharCode(c)]);
  const widthOf = (ch: string) => (ch === " " ? 300 : 400 + ((ch.charCodeAt(0) * 37) % 5) * 80);
  const procs = pdf.context.obj({});
  const differences: (number | PDFName)[] = [];
  const widths: number[] = Array.from({ length: 91 - 32 }, () => 0);
  for (const [ch, name] of names) {
    const w = widthOf(ch);
    const ops = ch === " " ? `${w} 0 0 0 0 0 d1` : `${w} 0 40 0 ${w - 40} 700 d1 40 0 ${w - 80} 700 re f`;
    procs.set(PDFName.of(name), pdf.context.register(pdf.context.flateStream(ops)));
    differences.push(ch.charCodeAt(0), PDFName.of(name));
    widths[ch.charCodeAt(0) - 32] = w;
  }
  const ref = pdf.context.register(
    pdf.context.obj({
      Type: "Font",
      Subtype: "Type3",
      FontBBox: [0, 0, 720, 700],
      FontMatrix: [0.001, 0, 0, 0.001, 0, 0],
      CharProcs: procs,
      Encoding: pdf.context.obj({ Type: "Encoding", Differences: differences.map((d) => (typeof d === "number" ? PDFNumber.of(d) : d)) }),
      FirstChar: 32,
      LastChar: 90,
      Widths: widths,
      Resources: pdf.context.obj({}),
    }),
  );
  return { ref, encode: (text) => PDFString.of(text) };
}

interface Case {
  name: string;
  font: "Courier" | "Times" | "cid" | "type3";
  size: number;
  parts: [string, string, string];
  query: string;
  state?: PDFOperator[];
  matrix?: [number, number, number, number, number, number];
  // The share of the after-run's ink a mark may touch: an upright box over
  // turned text reaches over its neighbours' corners.
  spill?: number;
}

const turn = (deg: number, x: number, y: number): [number, number, number, number, number, number] => {
  const r = (deg * Math.PI) / 180;
  return [Math.cos(r), Math.sin(r), -Math.sin(r), Math.cos(r), x, y];
};

const cases: Case[] = [
  { name: "Courier", font: "Courier", size: 11, parts: ["ACCOUNT HOLDER WILLIAM MORROW ACCT ", "4711", "-0042 BAL 12.00"], query: "4711" },
  { name: "Times", font: "Times", size: 13, parts: ["Dear Mr McMahon, in the filled-in file of 1 July, ", "4711", " will be noted"], query: "4711" },
  { name: "a CID font with proportional widths", font: "cid", size: 14, parts: ["Invoice for Jane Whitfield ", "WILLIAM", " paid in full"], query: "william" },
  { name: "a Type 3 font", font: "type3", size: 16, parts: ["CODE ", "4711", " END OF FILE"], query: "4711" },
  {
    name: "character and word spacing, horizontal scaling and rise",
    font: "Times",
    size: 12,
    parts: ["Account holder ", "MORROW", " owes nothing"],
    query: "morrow",
    state: [setCharacterSpacing(0.8), setWordSpacing(7), setCharacterSqueeze(72), setTextRise(3)],
  },
  {
    name: "turned text",
    font: "Times",
    size: 14,
    parts: ["The number ", "4711", " stays secret"],
    query: "4711",
    matrix: turn(30, 60, 40),
    spill: 0.35,
  },
];

async function drawCase(c: Case, hidden: number | null): Promise<Uint8Array> {
  const pdf = await PDFDocument.create();
  pdf.registerFontkit(fontkit);
  let ref: PDFRef;
  let encode: Encoder;
  if (c.font === "type3") ({ ref, encode } = type3Font(pdf));
  else {
    const font =
      c.font === "cid"
        ? await pdf.embedFont(readFileSync(loraPath))
        : await pdf.embedFont(c.font === "Courier" ? StandardFonts.Courier : StandardFonts.TimesRoman);
    ref = font.ref;
    encode = (text) => font.encodeText(text);
  }
  const page = pdf.addPage([420, 220]);
  const name = page.node.newFontDictionary("F", ref);
  const ops: PDFOperator[] = [beginText(), setFontAndSize(name, c.size), ...(c.state ?? []), setTextMatrix(...(c.matrix ?? [1, 0, 0, 1, 24, 110]))];
  c.parts.forEach((part, i) => {
    // White, not invisible: the renderer doesn't move past invisible Type 3 text.
    if (i === hidden) ops.push(setFillingGrayscaleColor(1));
    ops.push(showText(encode(part) as PDFHexString));
    if (i === hidden) ops.push(setFillingGrayscaleColor(0));
  });
  ops.push(endText());
  page.pushOperators(...ops);
  return pdf.save();
}

const scale = 4;

async function grey(bytes: Uint8Array): Promise<{ data: Uint8ClampedArray; width: number; height: number }> {
  const pdf = await pdfjsLib.getDocument({ data: bytes, standardFontDataUrl }).promise;
  try {
    const page = await pdf.getPage(1);
    const viewport = page.getViewport({ scale });
    const canvas = createCanvas(Math.round(viewport.width), Math.round(viewport.height));
    await page.render({ canvas: canvas as unknown as HTMLCanvasElement, viewport, background: "#ffffff" }).promise;
    const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
    return { data: new Uint8ClampedArray(data), width: canvas.width, height: canvas.height };
  } finally {
    await pdf.destroy();
  }
}

// Page-space centres (y down) of the pixels whose ink comes from the hidden run.
async function inkOf(c: Case, part: number, shown: Awaited<ReturnType<typeof grey>>): Promise<[number, number][]> {
  const without = await grey(await drawCase(c, part));
  const out: [number, number][] = [];
  for (let i = 0; i < shown.width * shown.height; i++) {
    if (Math.abs(shown.data[i * 4]! - without.data[i * 4]!) > 24) out.push([((i % shown.width) + 0.5) / scale, (Math.floor(i / shown.width) + 0.5) / scale]);
  }
  return out;
}

// As the marks are made from the rectangles: a point larger on every side.
const inMark = (rects: readonly Rect[], [x, y]: [number, number]) =>
  rects.some((r) => x >= r.x - 1 && x <= r.x + r.width + 1 && y >= r.y - 1 && y <= r.y + r.height + 1);

let sources: Source[] = [];
afterAll(async () => {
  for (const s of sources) await s.pdf.destroy().catch(() => {});
  sources = [];
});

describe("marks over found text", () => {
  it.each(cases)("cover every glyph of the match and keep off the next words: $name", async (c) => {
    const bytes = await drawCase(c, null);
    const source = await loadSource(bytes, "case.pdf");
    sources.push(source);
    const doc = makeDoc([{ kind: "src", key: "p1", srcId: source.id, srcIndex: 0, rotation: 0 }], { sources: { [source.id]: source } });
    const found = await findRedactionRects(doc, { query: c.query, matchCase: false, wholeWord: false });
    expect([found.marked, found.missed]).toEqual([1, 0]);
    const rects = found.rects.p1!;
    const shown = await grey(bytes);
    const match = await inkOf(c, 1, shown);
    expect(match.length).toBeGreaterThan(50);
    const bare = match.filter((p) => !inMark(rects, p));
    expect(bare, `uncovered ink of the match at ${JSON.stringify(bare.slice(0, 3))}`).toEqual([]);

    const after = await inkOf(c, 2, shown);
    expect(after.length).toBeGreaterThan(50);
    expect(after.filter((p) => inMark(rects, p)).length / after.length).toBeLessThan(c.spill ?? 0.03);
  });
});
