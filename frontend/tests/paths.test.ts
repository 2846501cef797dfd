import { describe, expect, it } from "vitest";
import { baseName, extensionOf, isImagePath, isPdfPath, openableExtensions, samePath } from "../src/core/paths";

describe("baseName", () => {
  it.each([
    ["/home/ana/Docs/report.pdf", "report.pdf"],
    // A backslash is part of a Linux file name, as the tab title shows it.
    ["/home/ana/draft\\v2.pdf", "draft\\v2.pdf"],
    ["/home/ana/my\\docs/scan.PNG", "scan.PNG"],
    ["/home/ana/Docs/", "/home/ana/Docs/"],
    ["", ""],
    ["plain", "plain"],
  ])("%j -> %j", (path, expected) => expect(baseName(path)).toBe(expected));
});

describe("extensionOf", () => {
  it.each([
    ["archive.tar.GZ", "gz"],
    ["README", ""],
    [".pdf", "pdf"],
    ["/home/ana/v1.2/notes", ""],
    ["/home/a.b\\c", "b\\c"],
    ["/home/x\\y.PDF", "pdf"],
    ["/x/photo.JPEG", "jpeg"],
    ["trailing.", ""],
  ])("%j -> %j", (path, expected) => expect(extensionOf(path)).toBe(expected));
});

describe("file kinds", () => {
  it("tells PDFs and images by extension, in any case", () => {
    expect(isPdfPath("/a/B.PDF")).toBe(true);
    expect(isPdfPath("/a/b.pdf.bak")).toBe(false);
    for (const ext of ["png", "JPG", "jpeg", "WebP", "bmp", "gif"]) expect(isImagePath(`/a/x.${ext}`)).toBe(true);
    expect(isImagePath("/a/x.tiff")).toBe(false);
    expect(openableExtensions).toEqual(["pdf", "png", "jpg", "jpeg", "webp", "bmp", "gif"]);
  });

  it("compares paths exactly, as Linux names files", () => {
    expect(samePath("/home/a/File.pdf", "/home/a/File.pdf")).toBe(true);
    expect(samePath("/home/a/File.pdf", "/home/a/file.pdf")).toBe(false);
  });
});
