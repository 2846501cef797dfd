import { PDFDocument, StandardFonts } from "pdf-lib";
import type { PDFDocumentProxy } from "pdfjs-dist";
import { describe, expect, it, vi } from "vitest";

import { loadSource } from "../src/core/loader";
import type { Source } from "../src/model/model";
import { pageTextContent, pageTextIndex } from "../src/core/renderer/pageText";
import type { RendererTextItem, RendererTextStyles } from "../src/model/text/pageTextIndex";
import { extractTextRuns, pageTextRuns } from "../src/core/renderer/textRuns";
import { fakeSource } from "./support/docs";

// A horizontal item at size 10 on baseline f (PDF y, upwards).
function item(str: string, e: number, width: number, over: Partial<RendererTextItem> & { f?: number; size?: number } = {}): RendererTextItem {
  const { f = 700, size = 10, ...rest } = over;
  return { str, transform: [size, 0, 0, size, e, f], width, fontName: "g1", hasEOL: false, ...rest };
}

const styles: RendererTextStyles = { g1: { ascent: 0.9, descent: -0.3 }, g2: {}, v: { vertical: true } };
const view = [0, 0, 600, 800];

describe("extractTextRuns", () => {
  const cases: { name: string; items: RendererTextItem[]; texts: string[] }[] = [
    { name: "gap of 0.2 size joins with a space", items: [item("Hello", 10, 30), item("world", 42, 30)], texts: ["Hello world"] },
    { name: "gap of 0.1 size joins without one", items: [item("Hello", 10, 30), item("world", 41, 30)], texts: ["Helloworld"] },
    { name: "no second space after one in the text", items: [item("Hello ", 10, 30), item("world", 42, 30)], texts: ["Hello world"] },
    { name: "no space before a leading one", items: [item("Hello", 10, 30), item(" world", 42, 30)], texts: ["Hello world"] },
    { name: "item 1.5 sizes to the right starts a run", items: [item("Hello", 10, 30), item("world", 55, 30)], texts: ["Hello", "world"] },
    { name: "small overlap joins", items: [item("ab", 10, 30), item("c", 36, 5)], texts: ["abc"] },
    { name: "large overlap starts a run", items: [item("ab", 10, 30), item("c", 34, 5)], texts: ["ab", "c"] },
    {
      name: "a rotated item ends the run",
      items: [item("a", 10, 5), { ...item("b", 15, 5), transform: [0, 10, -10, 0, 15, 700] }, item("c", 15, 5)],
      texts: ["a", "c"],
    },
    { name: "a mirrored item ends the run", items: [item("a", 10, 5), { ...item("b", 15, 5), transform: [-10, 0, 0, 10, 15, 700] }, item("c", 15, 5)], texts: ["a", "c"] },
    { name: "vertical text ends the run", items: [item("a", 10, 5), item("b", 15, 5, { fontName: "v" }), item("c", 15, 5)], texts: ["a", "c"] },
    { name: "marked content is skipped", items: [item("a", 10, 5), { type: "beginMarkedContent" } as RendererTextItem, item("b", 15, 5)], texts: ["ab"] },
    { name: "a tiny item is skipped, the run goes on", items: [item("a", 10, 5), item("x", 15, 1, { size: 0.5 }), item("b", 15, 5)], texts: ["ab"] },
    { name: "end of line ends the run", items: [item("a", 10, 5, { hasEOL: true }), item("b", 15, 5)], texts: ["a", "b"] },
    { name: "an empty item at a line end ends the run", items: [item("a", 10, 5), item("", 15, 0, { hasEOL: true }), item("b", 15, 5)], texts: ["a", "b"] },
    { name: "an empty item elsewhere doesn't", items: [item("a", 10, 5), item("", 15, 0), item("b", 15, 5)], texts: ["ab"] },
    { name: "another font starts a run", items: [item("a", 10, 5), item("b", 15, 5, { fontName: "g2" })], texts: ["a", "b"] },
    { name: "another size starts a run", items: [item("a", 10, 5), item("b", 15, 5, { size: 10.6 })], texts: ["a", "b"] },
    { name: "another baseline starts a run", items: [item("a", 10, 5), item("b", 15, 5, { f: 697.9 })], texts: ["a", "b"] },
    { name: "a slightly lower baseline joins", items: [item("a", 10, 5), item("b", 15, 5, { f: 698.1 })], texts: ["ab"] },
    { name: "blank and narrow runs are dropped, trailing space trimmed", items: [item("   ", 10, 30), item("x", 100, 0.4), item("end  ", 200, 20)], texts: ["end"] },
  ];
  it.each(cases)("$name", ({ items, texts }) => {
    expect(extractTextRuns(items, styles, view).map((r) => r.text)).toEqual(texts);
  });

  it("places runs in page position with the font's ascent and descent", () => {
    const items = [{ type: "beginMarkedContent" } as RendererTextItem, item("ab", 110, 20, { f: 720 }), item("cd", 132, 20, { f: 720 }), item("x", 300, 8, { fontName: "g2", size: 20, f: 720 })];
    const [run, other] = extractTextRuns(items, styles, [100, 20, 700, 820]);
    expect(run).toEqual({ id: "r1", x: 10, y: 100 - 9, width: 42, height: 12, baseline: 100, text: "ab cd", size: 10, fontName: "g1" });
    // Without usable values the ascent and descent are 0.8 and -0.2.
    expect(other).toMatchObject({ id: "r3", x: 200, y: 100 - 16, height: 20 });
  });
});

async function helloPdf(): Promise<Uint8Array> {
  const pdf = await PDFDocument.create();
  const page = pdf.addPage([600, 800]);
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  page.drawText("Hello world", { x: 50, y: 700, size: 12, font });
  page.drawText("Second line", { x: 50, y: 600, size: 20, font });
  return pdf.save();
}

// A page whose first text request fails and later ones succeed.
function flakySource(): { source: Source; getTextContent: ReturnType<typeof vi.fn> } {
  const getTextContent = vi
    .fn()
    .mockRejectedValueOnce(new Error("worker went away"))
    .mockResolvedValue({ items: [item("Hi", 10, 12)], styles });
  const page = { view, getTextContent };
  const pdf = { getPage: async () => page } as unknown as PDFDocumentProxy;
  return { source: { ...fakeSource("src-f", [[600, 800]]), pdf }, getTextContent };
}

describe("page text caches", () => {
  it("reads the runs of a real page", async () => {
    const source = await loadSource(await helloPdf(), "hello.pdf");
    const runs = await pageTextRuns(source, 0);
    expect(runs.map((r) => [r.text, Math.round(r.x), Math.round(r.baseline), r.size])).toEqual([
      ["Hello world", 50, 100, 12],
      ["Second line", 50, 200, 20],
    ]);
    expect(await pageTextRuns(source, 0)).toBe(runs);
    await source.pdf.destroy();
  });

  it("doesn't keep a failed text request, so the next call tries again", async () => {
    const { source, getTextContent } = flakySource();
    await expect(pageTextRuns(source, 0)).rejects.toThrow("worker went away");
    const runs = await pageTextRuns(source, 0);
    expect(runs.map((r) => r.text)).toEqual(["Hi"]);
    expect(await pageTextRuns(source, 0)).toBe(runs);
    expect(getTextContent).toHaveBeenCalledTimes(2);
  });

  it("shares one text request between the content, the index and the runs", async () => {
    const { source, getTextContent } = flakySource();
    await expect(pageTextContent(source, 0)).rejects.toThrow();
    const [content, index] = await Promise.all([pageTextContent(source, 0), pageTextIndex(source, 0)]);
    await pageTextRuns(source, 0);
    expect(content.content.items).toHaveLength(1);
    expect(index.text).toBe("Hi");
    expect(await pageTextIndex(source, 0)).toBe(index);
    expect(getTextContent).toHaveBeenCalledTimes(2);
  });
});
