// The pure building blocks of the tools page: path texts, page groups,
// page ranges and the images-to-PDF layout, the last read back from the PDF.
import { describe, expect, it } from "vitest";
import { PDFDocument } from "pdf-lib";

import { pagesToConvert, parsePageRanges } from "../src/model/pageRanges";
import { besidePath, byteSizeText, dirName, dottedExtension, joinPath, stemOf } from "../src/core/paths";
import { imagesToPdf, placeImage } from "../src/tools/imagesToPdf";
import { pageImageName } from "../src/tools/pagesToImages";
import { splitEvery } from "../src/tools/splitEvery";
import { splitGroups } from "../src/tools/panels/SplitTool";

describe("path texts", () => {
  it.each([
    // A backslash is part of a Linux file name: the file's own folder, never a cut inside its name.
    [dirName, ["/home/u/draft\\v2.pdf"], "/home/u"],
    [dirName, ["/home/u/my\\docs/a.pdf"], "/home/u/my\\docs"],
    [dirName, ["/home/u/a.pdf"], "/home/u"],
    [dirName, ["a.pdf"], ""],
    [joinPath, ["/home/u/my\\docs", "x.pdf"], "/home/u/my\\docs/x.pdf"],
    [joinPath, ["/home/u", "x.pdf"], "/home/u/x.pdf"],
    [besidePath, ["/home/u/a.pdf", "a_merged.pdf"], "/home/u/a_merged.pdf"],
    [besidePath, ["a.pdf", "b.pdf"], "b.pdf"],
    [besidePath, ["/home/u/a\\b.pdf", "a\\b_merged.pdf"], "/home/u/a\\b_merged.pdf"],
    [stemOf, ["/home/u/report.final.pdf"], "report.final"],
    [stemOf, ["/home/u/draft\\v2.pdf"], "draft\\v2"],
    [stemOf, ["/home/u/README"], "README"],
    [stemOf, ["/home/v1.2/notes"], "notes"],
    [dottedExtension, ["/d/report.final.PDF"], ".PDF"],
    [dottedExtension, ["/d/README"], ""],
    [byteSizeText, [1023], "1023 B"],
    [byteSizeText, [1024], "1 KB"],
    [byteSizeText, [1048575], "1024 KB"],
    [byteSizeText, [1048576], "1.00 MB"],
    [pageImageName, ["scan", 0, "png"], "scan_p001.png"],
    [pageImageName, ["scan", 11, "jpg"], "scan_p012.jpg"],
    [pageImageName, ["scan", 999, "png"], "scan_p1000.png"],
  ] as [(...a: never[]) => string, unknown[], string][])("%o%j gives %j", (fn, args, want) => {
    expect(fn(...(args as never[]))).toBe(want);
  });
});

describe("page groups", () => {
  it("splits every n pages, the last group shorter", () => {
    expect(splitEvery(2, 5)).toEqual([[0, 1], [2, 3], [4]]);
    expect(splitEvery(1, 3)).toEqual([[0], [1], [2]]);
    expect(splitEvery(7, 3)).toEqual([[0, 1, 2]]);
    for (const bad of [0, -1, NaN, Infinity]) expect(() => splitEvery(bad, 5)).toThrow("Pages per file must be at least 1.");
  });

  it.each([
    ["8-", 10, [[7, 8, 9]]],
    ["5-3;1", 10, [[4, 3, 2], [0]]],
    ["-3", 10, [[0, 1, 2]]],
    [" 2 - 4 , 6 ", 10, [[1, 2, 3], [5]]],
    ["1-2, 5", 6, [[0, 1], [4]]],
    ["3,,;3", 4, [[2], [2]]],
  ])("ranges %j of %d pages", (text, count, want) => expect(parsePageRanges(text, count)).toEqual(want));

  it.each([
    ["", 5, "Enter at least one page range, like 1-3,5."],
    [" ; , ", 5, "Enter at least one page range, like 1-3,5."],
    ["1-3,5,7-9", 6, '"7-9" is outside 1-6.'],
    ["0", 6, '"0" is outside 1-6.'],
    ["2-x", 6, '"2-x" isn\'t a page range.'],
    ["1-2-3", 6, '"1-2-3" isn\'t a page range.'],
  ])("ranges %j of %d pages fail", (text, count, message) => {
    expect(() => parsePageRanges(text, count)).toThrow(message);
  });

  it("gives the split panel its groups or the footer's error", () => {
    expect(splitGroups("every", "2", "", 3)).toEqual({ groups: [[0, 1], [2]] });
    expect(splitGroups("every", "", "", 3)).toEqual({ error: "Pages per file must be at least 1." });
    expect(splitGroups("every", "0", "", 3)).toEqual({ error: "Pages per file must be at least 1." });
    expect(splitGroups("each", "", "", 2)).toEqual({ groups: [[0], [1]] });
    expect(splitGroups("ranges", "", "1-3,5,7-9", 6)).toEqual({ error: '"7-9" is outside 1-6.' });
  });

  it("converts every page for blank text, else the ranges in order with each page once", () => {
    expect(pagesToConvert("  ", 3)).toEqual([0, 1, 2]);
    expect(pagesToConvert("3,1-3", 5)).toEqual([2, 0, 1]);
    expect(() => pagesToConvert("9", 5)).toThrow('"9" is outside 1-5.');
  });
});

describe("images to PDF", () => {
  it.each([
    ["fit, small margin", 800, 600, "fit", 18, { page: [636, 486], x: 18, y: 18, width: 600, height: 450 }],
    ["A4 landscape image", 1000, 500, "a4", 18, { page: [841.89, 595.28] }],
    ["A4 square image stays portrait", 500, 500, "a4", 18, { page: [595.28, 841.89] }],
    ["small image enlarged to the box", 100, 100, "a4", 18, { width: 559.28, height: 559.28 }],
    ["letter, no margin, tall image", 600, 1200, "letter", 0, { page: [612, 792], width: 396, height: 792, x: 108, y: 0 }],
  ] as const)("%s", (_name, w, h, pageSize, margin, want) => {
    const at = placeImage(w, h, { pageSize, margin });
    for (const [key, value] of Object.entries(want)) {
      if (Array.isArray(value)) value.forEach((v, i) => expect((at as never)[key][i]).toBeCloseTo(v, 2));
      else expect((at as never)[key]).toBeCloseTo(value as number, 2);
    }
  });

  it("keeps the drawing box at least a point wide however large the margin", () => {
    const at = placeImage(10, 10, { pageSize: "fit", margin: 36 });
    expect(at.width).toBeCloseTo(7.5);
    const tiny = placeImage(2, 2, { pageSize: "fit", margin: 0 });
    expect(tiny.width).toBeCloseTo(1.5);
  });

  it("writes one page per image in order, each page turned to its image, and names the producer", async () => {
    const pngBytes = Uint8Array.from(
      Buffer.from(
        "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAAEElEQVR4nGP4z8DAwMDAAAAHAAH+o4wOAAAAAElFTkSuQmCC",
        "base64",
      ),
    );
    const bytes = await imagesToPdf(
      [
        { bytes: pngBytes, mime: "image/png", w: 1000, h: 500 },
        { bytes: pngBytes, mime: "image/png", w: 500, h: 1000 },
      ],
      { pageSize: "a4", margin: 0 },
    );
    const doc = await PDFDocument.load(bytes, { updateMetadata: false });
    expect(doc.getPageCount()).toBe(2);
    const [a, b] = doc.getPages().map((p) => p.getSize());
    expect(a!.width).toBeCloseTo(841.89);
    expect(b!.width).toBeCloseTo(595.28);
    expect(doc.getProducer()).toBe("Vornelo PDF");
    await expect(imagesToPdf([], { pageSize: "fit", margin: 0 })).rejects.toThrow("Add at least one image.");
  });
});
