// A save builds every page of the document in the worker; a long document
// with objects on each page, and a split into single pages, keep an eye on
// what a build costs per page. A plain save of a 1,000-page file runs beside
// qpdf rewriting the same file, and a save after one rotation of a
// 5,000-page paper beside qpdf turning that page.
import { execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { bench, describe } from "vitest";

import type { OverlayObject } from "../frontend/src/model/records";
import type { PageRef } from "../frontend/src/model/model";
import { buildPdf, splitPdf } from "../frontend/src/worker/build";

// Made by the worker itself: forty lines of body text on each page.
async function longPdf(count: number): Promise<Uint8Array> {
  const blank: PageRef[] = Array.from({ length: count }, (_, i) => ({ kind: "blank", key: `b${i}`, width: 612, height: 792, rotation: 0 }));
  const body = Array.from({ length: 40 }, (_, l) => `Line ${l + 1} of some body text`).join("\n");
  const text = (i: number): OverlayObject => ({
    id: `t${i}`, kind: "text", x: 50, y: 40, width: 500, height: 700, rotation: 0, opacity: 1, text: `Page ${i + 1}\n${body}`,
    fontFamily: "helvetica", fontSize: 11, color: "#000000", align: "left", bold: false, italic: false,
    underline: false, strike: false, bg: null, border: null,
  });
  return buildPdf({ sources: [], pages: blank, overlays: Object.fromEntries(blank.map((p, i) => [p.key, [text(i)]])) });
}

const source = await longPdf(200);
const pages: PageRef[] = Array.from({ length: 200 }, (_, i) => ({ kind: "src", key: `p${i}`, srcId: "s", srcIndex: i, rotation: 0 }));
const objects = (i: number): OverlayObject[] => [
  { id: `a${i}`, kind: "rect", x: 40, y: 40, width: 200, height: 80, rotation: 0, opacity: 1, color: "#ff0000", strokeWidth: 2, fill: null },
  { id: `b${i}`, kind: "highlight", x: 40, y: 200, width: 300, height: 14, rotation: 0, opacity: 0.4, color: "#ffff00" },
];
const overlays = Object.fromEntries(pages.map((p, i) => [p.key, objects(i)]));

describe("export builds", () => {
  bench("200 pages with two objects each", async () => {
    await buildPdf({ sources: [{ id: "s", name: "long.pdf", bytes: source }], pages, overlays });
  });
  bench("split 50 single pages off a 200-page file", async () => {
    await splitPdf(source, "long.pdf", pages.slice(0, 50).map((_, i) => [i]));
  });
});

const thousand = await longPdf(1000);
const thousandPages: PageRef[] = Array.from({ length: 1000 }, (_, i) => ({ kind: "src", key: `p${i}`, srcId: "s", srcIndex: i, rotation: 0 }));
const work = mkdtempSync(join(tmpdir(), "vno-export-bench-"));
writeFileSync(join(work, "thousand.pdf"), thousand);

describe("a plain save of a 1,000-page file", () => {
  bench("ours: the save's build, no edit", async () => {
    await buildPdf({ sources: [{ id: "s", name: "thousand.pdf", bytes: thousand }], pages: thousandPages, formValues: {}, fonts: {} });
  });
  bench("qpdf: the same file rewritten", () => {
    execFileSync("qpdf", [join(work, "thousand.pdf"), join(work, "out.pdf")]);
  });
});

// The window's save after one rotation, at the engine: the build of the
// 5,000-page paper with page 1 turned, beside qpdf turning it in the file.
const paper = (await import("./lib/docs.mjs")).paperPages(5000) as Uint8Array;
writeFileSync(join(work, "paper.pdf"), paper);
const paperPages: PageRef[] = Array.from({ length: 5000 }, (_, i) => ({ kind: "src", key: `p${i}`, srcId: "s", srcIndex: i, rotation: i === 0 ? 90 : 0 }));

describe("a save after one rotation of a 5,000-page paper", () => {
  bench("ours: the save's build", async () => {
    await buildPdf({ sources: [{ id: "s", name: "paper.pdf", bytes: paper }], pages: paperPages, formValues: {}, fonts: {} });
  });
  bench("qpdf --rotate=+90:1", () => {
    execFileSync("qpdf", ["--rotate=+90:1", join(work, "paper.pdf"), join(work, "rotated.pdf")]);
  });
});
