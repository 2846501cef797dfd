import { PDFDocument, StandardFonts } from "pdf-lib";
import type { PDFPageProxy } from "pdfjs-dist";
import { describe, expect, it, vi } from "vitest";

import { getPageProxy, loadSource } from "../src/core/loader";
import { pageCache, pageFindText, pageTextContent, recentPageLimit, sizedCache } from "../src/core/renderer/pageText";

// Pages each showing their own line of text.
async function textPdf(lines: string[]): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (const line of lines) doc.addPage([300, 200]).drawText(line, { x: 20, y: 100, size: 12, font });
  return doc.save();
}

const fakePage = (n: number) => ({ pageNumber: n }) as unknown as PDFPageProxy;

describe("sizedCache", () => {
  it("drops the least recently used while over its budget, never the newest", () => {
    const cache = sizedCache<string, string>(10, (v) => v.length);
    cache.set("a", "aaaa");
    cache.set("b", "bbbb");
    expect(cache.get("a")).toBe("aaaa");
    // 12 units: "b" is the least recently used now.
    cache.set("c", "cccc");
    expect([cache.peek("a"), cache.peek("b"), cache.peek("c")]).toEqual(["aaaa", undefined, "cccc"]);
    // Alone over the budget, the newest stays.
    cache.set("d", "d".repeat(20));
    expect(cache.size).toBe(1);
    expect(cache.peek("d")).toHaveLength(20);
    // Replacing a value counts its new size only.
    cache.set("d", "dd");
    cache.set("e", "eeee");
    expect(cache.size).toBe(2);
  });
});

describe("pageCache", () => {
  it("keeps the pages most recently asked for, up to its limit", async () => {
    const cached = pageCache<number>(2);
    const make = vi.fn(async () => 1);
    const [p1, p2, p3] = [fakePage(1), fakePage(2), fakePage(3)];
    await cached(p1, make);
    await cached(p2, make);
    await cached(p1, make);
    await cached(p3, make);
    expect(make).toHaveBeenCalledTimes(3);
    // p1 was used after p2: p2 went.
    await cached(p1, make);
    expect(make).toHaveBeenCalledTimes(3);
    await cached(p2, make);
    expect(make).toHaveBeenCalledTimes(4);
  });

  it("forgets a failure, so the next call asks again", async () => {
    const cached = pageCache<number>();
    const page = fakePage(1);
    await expect(cached(page, () => Promise.reject(new Error("worker gone")))).rejects.toThrow("worker gone");
    await expect(cached(page, async () => 7)).resolves.toBe(7);
  });
});

describe("page text held for a long document", () => {
  it("keeps the recent pages' items, reading an older page again when it comes back", async () => {
    const count = recentPageLimit + 4;
    const src = await loadSource(await textPdf(Array.from({ length: count }, (_, i) => `line ${i}`)), "long.pdf");
    const first = await pageTextContent(src, 0);
    const read = vi.spyOn(first.page, "getTextContent");
    expect((await pageTextContent(src, 0)).content).toBe(first.content);
    for (let i = 1; i < count; i++) await pageTextContent(src, i);
    const again = await pageTextContent(src, 0);
    expect(read).toHaveBeenCalledTimes(1);
    expect(again.content).not.toBe(first.content);
    expect(again.content.items).toEqual(first.content.items);
    await src.pdf.destroy();
  });

  it("find keeps a page's searched text beyond the recent pages, without asking the renderer again", async () => {
    const count = recentPageLimit + 4;
    const src = await loadSource(await textPdf(Array.from({ length: count }, (_, i) => `Page Number ${i}`)), "long.pdf");
    const page0 = await getPageProxy(src.pdf, 0);
    const read = vi.spyOn(page0, "getTextContent");
    const text = await pageFindText(src, 0);
    expect(text.text).toBe("Page Number 0");
    expect(text.lower).toBe("page number 0");
    for (let i = 1; i < count; i++) await pageFindText(src, i);
    expect(await pageFindText(src, 0)).toBe(text);
    expect(read).toHaveBeenCalledTimes(1);
    await src.pdf.destroy();
  });
});

describe("a page slow to read", () => {
  it("is waited for past the drawing's slow mark, so find still gets its text", async () => {
    const src = await loadSource(await textPdf(["the slow words"]), "slow.pdf");
    const page = await getPageProxy(src.pdf, 0);
    const real = page.getTextContent.bind(page);
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    vi.spyOn(page, "getTextContent").mockImplementation(async (...args) => {
      await gate;
      return real(...args);
    });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const found = pageFindText(src, 0);
      const settled = vi.fn();
      found.then(settled, settled);
      await vi.advanceTimersByTimeAsync(10 * 60_000);
      expect(settled).not.toHaveBeenCalled();
      vi.useRealTimers();
      release();
      expect((await found).text).toContain("the slow words");
    } finally {
      vi.useRealTimers();
      await src.pdf.destroy();
    }
  });
});
