// @vitest-environment jsdom
// The DOCX package: its entries, their order and compression, and the XML
// of every part, read back with an XML parser as a word processor would.
import { strFromU8, unzipSync } from "fflate";
import * as fflate from "fflate";
import { describe, expect, it, vi } from "vitest";

import { buildDocx, escapeXml, type DocxBlock, type DocxContent } from "../src/convert/docxPackage";
import { zipEntries } from "./support/zipEntries";

vi.mock("fflate", async (importOriginal) => {
  const real = await importOriginal<typeof import("fflate")>();
  return { ...real, zipSync: vi.fn(real.zipSync) };
});

const W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

const letter = { pageWidth: 612, pageHeight: 792 };
const png = new Uint8Array([137, 80, 78, 71, 1, 2, 3]);
const jpeg = new Uint8Array([255, 216, 255, 9, 9]);

function docx(pages: DocxBlock[][], more: Partial<DocxContent> = {}): Record<string, Uint8Array> {
  return unzipSync(buildDocx({ ...letter, pages: pages.map((blocks) => ({ blocks })), ...more }, new Date(Date.UTC(2026, 2, 4, 5, 6, 7, 890))));
}

function parse(xml: string): Document {
  const doc = new DOMParser().parseFromString(xml, "application/xml");
  const error = doc.getElementsByTagName("parsererror")[0];
  if (error) throw new Error(`not well-formed XML: ${error.textContent}`);
  return doc;
}

function part(files: Record<string, Uint8Array>, name: string): string {
  const bytes = files[name];
  if (!bytes) throw new Error(`no entry ${name}`);
  return strFromU8(bytes);
}

// The body's children as short tags: "p" paragraphs, "br" page breaks, "img" pictures, "sect".
function bodyShape(files: Record<string, Uint8Array>): string[] {
  const body = parse(part(files, "word/document.xml")).getElementsByTagNameNS(W, "body")[0]!;
  return Array.from(body.children).map((el) => {
    if (el.localName === "sectPr") return "sect";
    if (el.getElementsByTagNameNS(W, "br").length) return "br";
    if (el.getElementsByTagNameNS(W, "drawing").length) return "img";
    return el.textContent ? `p:${el.textContent}` : "p";
  });
}

const text = (t: string, more: Partial<{ heading: boolean; size: number; bold: boolean; italic: boolean }> = {}): DocxBlock => ({
  kind: "p",
  heading: more.heading ?? false,
  runs: [{ text: t, size: more.size, bold: more.bold, italic: more.italic }],
});
const image = (data: Uint8Array, mime: string, width: number, height: number): DocxBlock => ({ kind: "img", data, mime, width, height });

describe("escapeXml", () => {
  it.each([
    ["markup characters", `a & b < c > d "e" 'f'`, `a &amp; b &lt; c &gt; d &quot;e&quot; 'f'`],
    ["references stay literal", "&amp;", "&amp;amp;"],
    ["forbidden controls go", "a\u0000b\u0001c\u0008d\u000Be\u000Cf\u000Eg\u001Fh", "abcdefgh"],
    ["tab, line feed and carriage return stay", "a\tb\nc\rd", "a\tb\nc\rd"],
    ["non-characters go", "x\uFFFEy\uFFFFz", "xyz"],
    ["lone surrogates go, pairs stay", "a\uD800b\uDC00c😀d\uDBFF", "abc😀d"],
    ["other text stays", "Grüße — 日本 \u007F\u0085", "Grüße — 日本 \u007F\u0085"],
  ])("%s", (_name, input, expected) => {
    expect(escapeXml(input)).toBe(expected);
  });
});

describe("the package", () => {
  it("writes the entries in their fixed order, XML deflated and pictures stored", () => {
    const bytes = buildDocx({ ...letter, pages: [{ blocks: [text("Hello"), image(png, "image/png", 10, 10), image(jpeg, "image/jpg", 10, 10)] }] });
    expect(zipEntries(bytes).map((e) => [e.name, e.method])).toEqual([
      ["[Content_Types].xml", "deflate"],
      ["_rels/.rels", "deflate"],
      ["docProps/core.xml", "deflate"],
      ["docProps/app.xml", "deflate"],
      ["word/document.xml", "deflate"],
      ["word/styles.xml", "deflate"],
      ["word/_rels/document.xml.rels", "deflate"],
      ["word/media/image1.png", "stored"],
      ["word/media/image2.jpeg", "stored"],
    ]);
    const files = unzipSync(bytes);
    expect(files["word/media/image1.png"]).toEqual(png);
    expect(files["word/media/image2.jpeg"]).toEqual(jpeg);

    // Level 6 for the archive, level 0 for each picture.
    const call = vi.mocked(fflate.zipSync).mock.calls.at(-1)!;
    expect(call[1]).toEqual({ level: 6 });
    expect(call[0]["word/media/image1.png"]).toEqual([png, { level: 0 }]);
    // XML parts carry no options of their own, so they take the archive's level.
    expect(Array.isArray(call[0]["word/document.xml"])).toBe(false);
  });

  it("starts every part with the XML declaration and one line feed, with no white space between tags", () => {
    const files = docx([[text("Hello")]], { title: "T" });
    for (const [name, bytes] of Object.entries(files)) {
      if (name.startsWith("word/media/")) continue;
      const xml = strFromU8(bytes);
      expect(xml.startsWith('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<'), name).toBe(true);
      expect(xml.split("\n")).toHaveLength(2);
      expect(xml.split("\n")[1], name).not.toMatch(/>\s+</);
      parse(xml);
    }
  });

  it("declares the parts, their relationships and the properties", () => {
    const files = docx([[image(png, "image/png", 10, 10)]], { title: "Report & <notes>\u0007" });
    const types = part(files, "[Content_Types].xml");
    expect([...types.matchAll(/Extension="(\w+)"/g)].map((m) => m[1])).toEqual(["rels", "xml", "png", "jpeg"]);
    expect([...types.matchAll(/PartName="([^"]+)"/g)].map((m) => m[1])).toEqual([
      "/word/document.xml",
      "/word/styles.xml",
      "/docProps/core.xml",
      "/docProps/app.xml",
    ]);
    expect(part(files, "_rels/.rels")).toContain(
      'Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"',
    );
    const core = part(files, "docProps/core.xml");
    expect(core).toContain("<dc:title>Report &amp; &lt;notes&gt;</dc:title><dc:creator>Vornelo PDF</dc:creator>");
    expect(core).toContain('<dcterms:created xsi:type="dcterms:W3CDTF">2026-03-04T05:06:07Z</dcterms:created>');
    expect(core).toContain('<dcterms:modified xsi:type="dcterms:W3CDTF">2026-03-04T05:06:07Z</dcterms:modified>');
    expect(part(files, "docProps/app.xml")).toContain("<Application>Vornelo PDF</Application>");
    expect(part(files, "word/_rels/document.xml.rels")).toMatch(
      /Id="rIdStyles" Type="[^"]+\/styles" Target="styles.xml"\/><Relationship Id="rIdImg1" Type="[^"]+\/image" Target="media\/image1.png"\/>/,
    );
    const styles = part(files, "word/styles.xml");
    expect(styles).toContain('w:styleId="Normal"');
    expect(styles).toContain('w:styleId="Heading1"><w:name w:val="heading 1"/>');

    for (const title of ["", "\u0001\u0002", undefined]) {
      expect(part(docx([[]], { title }), "docProps/core.xml")).not.toContain("dc:title");
    }
  });
});

describe("the document body", () => {
  it("gives blank content one empty paragraph and blank pages their breaks", () => {
    expect(bodyShape(docx([]))).toEqual(["p", "sect"]);
    expect(bodyShape(docx([[text("  \t "), { kind: "p", heading: false, runs: [] }]]))).toEqual(["p", "sect"]);
    expect(bodyShape(docx([[], [], []]))).toEqual(["br", "br", "sect"]);
    expect(bodyShape(docx([[text("one")], [image(png, "image/png", 20, 20)], [text("three")]]))).toEqual([
      "p:one",
      "br",
      "img",
      "br",
      "p:three",
      "sect",
    ]);
  });

  it("sizes the section from the page and turns it when wider than high", () => {
    const sect = (w: number, h: number) => part(docx([[]], { pageWidth: w, pageHeight: h }), "word/document.xml").match(/<w:sectPr>.*<\/w:sectPr>/)![0];
    expect(sect(842, 595)).toContain('<w:pgSz w:w="16840" w:h="11900" w:orient="landscape"/>');
    expect(sect(500, 500)).toContain('<w:pgSz w:w="10000" w:h="10000"/>');
    expect(sect(595.28, 841.89)).toContain('<w:pgSz w:w="11906" w:h="16838"/>');
    expect(sect(612, 792)).toContain(
      '<w:pgMar w:top="1080" w:right="1080" w:bottom="1080" w:left="1080" w:header="720" w:footer="720" w:gutter="0"/>',
    );
  });

  it("writes run properties in order and holds sizes between 4 and 144 points", () => {
    const xml = part(
      docx([
        [
          text("plain"),
          text("all", { bold: true, italic: true, size: 11.3 }),
          text("tiny", { size: 3 }),
          text("huge", { size: 200 }),
          text("none", { size: 0 }),
          text("Title", { heading: true, bold: true }),
        ],
      ]),
      "word/document.xml",
    );
    expect(xml).toContain('<w:p><w:r><w:t xml:space="preserve">plain</w:t></w:r></w:p>');
    expect(xml).toContain('<w:r><w:rPr><w:b/><w:bCs/><w:i/><w:iCs/><w:sz w:val="23"/><w:szCs w:val="23"/></w:rPr><w:t xml:space="preserve">all</w:t></w:r>');
    expect(xml).toContain('<w:sz w:val="8"/><w:szCs w:val="8"/></w:rPr><w:t xml:space="preserve">tiny');
    expect(xml).toContain('<w:sz w:val="288"/><w:szCs w:val="288"/></w:rPr><w:t xml:space="preserve">huge');
    expect(xml).toContain('<w:r><w:t xml:space="preserve">none</w:t></w:r>');
    expect(xml).toContain('<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:rPr><w:b/><w:bCs/></w:rPr><w:t xml:space="preserve">Title');
  });

  it("splits runs at tabs and leaves out empty runs and pieces", () => {
    const block: DocxBlock = {
      kind: "p",
      heading: false,
      runs: [{ text: "left\tright" }, { text: "" }, { text: "\tlead" }, { text: "a\t\tb" }],
    };
    const xml = part(docx([[block]]), "word/document.xml");
    expect(xml).toContain(
      '<w:p><w:r><w:t xml:space="preserve">left</w:t><w:tab/><w:t xml:space="preserve">right</w:t></w:r>' +
        '<w:r><w:tab/><w:t xml:space="preserve">lead</w:t></w:r>' +
        '<w:r><w:t xml:space="preserve">a</w:t><w:tab/><w:tab/><w:t xml:space="preserve">b</w:t></w:r></w:p>',
    );
  });

  it("keeps the document readable whatever the PDF's text holds", () => {
    const files = docx([[text('Tom & "Jerry" <b>\u0000\u001B\uFFFF\uD83D ok')]], { title: "\u0003x" });
    const doc = parse(part(files, "word/document.xml"));
    expect(doc.getElementsByTagNameNS(W, "t")[0]!.textContent).toBe('Tom & "Jerry" <b> ok');
    parse(part(files, "docProps/core.xml"));
  });

  it("numbers pictures over the whole document and shrinks them to fit, never growing them", () => {
    const files = docx([[image(png, "image/png", 1000, 500)], [image(jpeg, "image/jpeg", 100, 50), image(png, "image/png", 0.2, 2000)]]);
    const xml = part(files, "word/document.xml");
    const extents = [...xml.matchAll(/<wp:extent cx="(\d+)" cy="(\d+)"\/>/g)].map((m) => [Number(m[1]), Number(m[2])]);
    // Letter: 504 x 684 points between the margins.
    expect(extents).toEqual([
      [504 * 12700, 252 * 12700],
      [100 * 12700, 50 * 12700],
      [12700, 684 * 12700],
    ]);
    expect([...xml.matchAll(/<a:ext cx="(\d+)" cy="(\d+)"\/>/g)].map((m) => [Number(m[1]), Number(m[2])])).toEqual(extents);
    expect([...xml.matchAll(/<wp:docPr id="(\d+)" name="([^"]+)"\/>/g)].map((m) => [m[1], m[2]])).toEqual([
      ["1", "Picture 1"],
      ["2", "Picture 2"],
      ["3", "Picture 3"],
    ]);
    expect([...xml.matchAll(/<pic:cNvPr id="\d+" name="([^"]+)"\/>/g)].map((m) => m[1])).toEqual(["image1.png", "image2.jpeg", "image3.png"]);
    expect([...xml.matchAll(/r:embed="([^"]+)"/g)].map((m) => m[1])).toEqual(["rIdImg1", "rIdImg2", "rIdImg3"]);
    expect(xml).toContain(
      '<w:p><w:r><w:drawing><wp:inline distT="0" distB="0" distL="0" distR="0"><wp:extent cx="6400800" cy="3200400"/>' +
        '<wp:docPr id="1" name="Picture 1"/><wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect="1"/></wp:cNvGraphicFramePr>' +
        '<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic>',
    );
    const rels = part(files, "word/_rels/document.xml.rels");
    expect([...rels.matchAll(/Id="(rIdImg\d)" Type="[^"]+" Target="([^"]+)"/g)].map((m) => [m[1], m[2]])).toEqual([
      ["rIdImg1", "media/image1.png"],
      ["rIdImg2", "media/image2.jpeg"],
      ["rIdImg3", "media/image3.png"],
    ]);
    expect(Object.keys(files).filter((n) => n.startsWith("word/media/"))).toEqual([
      "word/media/image1.png",
      "word/media/image2.jpeg",
      "word/media/image3.png",
    ]);
  });
});
