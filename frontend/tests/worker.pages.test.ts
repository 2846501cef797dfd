import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import {
  beginText,
  drawObject,
  endText,
  moveText,
  PDFArray,
  PDFDict,
  PDFDocument,
  PDFHexString,
  PDFName,
  PDFRef,
  PDFStream,
  PDFString,
  setFontAndSize,
  showText,
  StandardFonts,
} from "pdf-lib";

import { buildPdf, countPdfPages, splitPdf } from "../src/worker/build";
import { fileMentions, loadBack, qpdfCheck, readText } from "./support/pdfCheck";
import { inheritedResourcesPdf, pixelAt, popplerPixels, rawPdf } from "./support/rawPdf";
import { addOutline, jobOf, linkTo, readOutline, save, srcPages, textPages } from "./support/workerFixtures";

// Page 1 links to page 3 and shares a text field with it: the two ways a
// plain page copy drags page 3 along.
async function linkedThreePages(): Promise<Uint8Array> {
  const doc = await textPages(["PAGEONETEXT", "PAGETWOTEXT", "PAGETHREESECRET"]);
  const [p1, , p3] = doc.getPages();
  linkTo(doc, p1!, p3!);
  linkTo(doc, p3!, p1!);
  const form = doc.getForm();
  const field = form.createTextField("shared");
  field.setText("same value");
  field.addToPage(p1!, { x: 72, y: 500, width: 200, height: 20 });
  field.addToPage(p3!, { x: 72, y: 500, width: 200, height: 20 });
  return save(doc);
}

function countPageObjects(doc: PDFDocument): number {
  let n = 0;
  for (const [, obj] of doc.context.enumerateIndirectObjects()) {
    if (obj instanceof PDFDict && obj.get(PDFName.of("Type")) === PDFName.of("Page")) n++;
  }
  return n;
}

describe("page copies carry no other pages", () => {
  it("splits off page 1 without any trace of page 3", async () => {
    const bytes = await linkedThreePages();
    const [part] = await splitPdf(bytes, "linked.pdf", [[0]]);
    expect(qpdfCheck(part!).code).toBe(0);
    const doc = await loadBack(part!);
    expect(doc.getPageCount()).toBe(1);
    expect(countPageObjects(doc)).toBe(1);
    expect(fileMentions(doc, "PAGETHREESECRET")).toBe(false);
    expect(fileMentions(doc, "PAGETWOTEXT")).toBe(false);
    expect(fileMentions(doc, "PAGEONETEXT")).toBe(true);

    // The link into the missing page is gone; the field keeps page 1's widget only.
    const annots = doc.getPage(0).node.lookup(PDFName.of("Annots"), PDFArray);
    const subtypes = annots.asArray().map((r) => (doc.context.lookup(r) as PDFDict).get(PDFName.of("Subtype"))?.toString());
    expect(subtypes).toEqual(["/Widget"]);
    const fields = doc.getForm().getFields();
    expect(fields.map((f) => f.getName())).toEqual(["shared"]);
    expect(fields[0]!.acroField.getWidgets()).toHaveLength(1);
    const pages = await readText(part!);
    expect(pages[0]!.text).toContain("PAGEONETEXT");
  });

  it("points kept links at the output's own pages", async () => {
    const bytes = await linkedThreePages();
    const out = await buildPdf(jobOf([{ id: "a", name: "a.pdf", bytes }], srcPages("a", [2, 0])));
    expect(qpdfCheck(out).code).toBe(0);
    const doc = await loadBack(out);
    const [first, second] = doc.getPages();
    const linkOf = (i: number) => {
      const annots = doc.getPage(i).node.lookup(PDFName.of("Annots"), PDFArray);
      return annots
        .asArray()
        .map((r) => doc.context.lookup(r) as PDFDict)
        .find((d) => d.get(PDFName.of("Subtype")) === PDFName.of("Link"))!;
    };
    const dest = (d: PDFDict) => d.lookup(PDFName.of("Dest"), PDFArray).get(0) as PDFRef;
    expect(dest(linkOf(0))).toBe(second!.ref);
    expect(dest(linkOf(1))).toBe(first!.ref);
    // One field whose two widgets sit on the two output pages.
    const widgets = doc.getForm().getField("shared").acroField.getWidgets();
    expect(widgets.map((w) => w.P())).toEqual(expect.arrayContaining([first!.ref, second!.ref]));
    expect(countPageObjects(doc)).toBe(2);
  });

  it("gives a page used twice annotations of its own", async () => {
    const bytes = await linkedThreePages();
    const out = await buildPdf(jobOf([{ id: "a", name: "a.pdf", bytes }], srcPages("a", [0, 0])));
    expect(qpdfCheck(out).code).toBe(0);
    const doc = await loadBack(out);
    const refsOf = (i: number) => doc.getPage(i).node.lookup(PDFName.of("Annots"), PDFArray).asArray().map(String);
    const a = refsOf(0);
    const b = refsOf(1);
    expect(a).toHaveLength(1);
    expect(b).toHaveLength(1);
    expect(a[0]).not.toBe(b[0]);
    const widgets = doc.getForm().getField("shared").acroField.getWidgets();
    expect(widgets).toHaveLength(2);
  });
});

// Every page's text is a form XObject in one resource dictionary that all
// pages inherit from the page tree, as many writers do it; or that each page
// names as its own, or whose XObject dictionary each page's own names.
type Sharing = "inherited" | "one dictionary" | "one XObject dictionary";

async function sharedResources(sharing: Sharing = "inherited"): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const ctx = doc.context;
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const xobjects: Record<string, PDFRef> = {};
  for (let i = 1; i <= 3; i++) {
    const form = ctx.formXObject(
      [beginText(), setFontAndSize("F", 12), moveText(72, 700), showText(PDFString.of(`PAGE${i}SECRET`) as unknown as PDFHexString), endText()],
      { BBox: [0, 0, 612, 792], Resources: { Font: { F: font.ref } } },
    );
    xobjects[`X${i}`] = ctx.register(form);
  }
  const shared = ctx.register(ctx.obj({ XObject: xobjects }));
  const sharedXObjects = ctx.register(ctx.obj(xobjects));
  for (let i = 1; i <= 3; i++) {
    const page = doc.addPage([612, 792]);
    page.node.delete(PDFName.of("Resources"));
    if (sharing === "one dictionary") page.node.set(PDFName.of("Resources"), shared);
    if (sharing === "one XObject dictionary") page.node.set(PDFName.of("Resources"), ctx.obj({ XObject: sharedXObjects }));
    page.node.set(PDFName.of("Contents"), ctx.register(ctx.contentStream([drawObject(`X${i}`)])));
  }
  if (sharing === "inherited") doc.catalog.Pages().set(PDFName.of("Resources"), shared);
  return save(doc);
}

describe("shared resources", () => {
  it.each<Sharing>(["inherited", "one dictionary", "one XObject dictionary"])("gives a copied page only the resources its content names (%s)", async (sharing) => {
    const bytes = await sharedResources(sharing);
    expect((await readText(bytes)).map((p) => p.text)).toEqual(["PAGE1SECRET", "PAGE2SECRET", "PAGE3SECRET"]);
    const [part] = await splitPdf(bytes, "shared.pdf", [[0]]);
    expect(qpdfCheck(part!).code).toBe(0);
    const doc = await loadBack(part!);
    expect(fileMentions(doc, "PAGE1SECRET")).toBe(true);
    expect(fileMentions(doc, "PAGE2SECRET")).toBe(false);
    expect(fileMentions(doc, "PAGE3SECRET")).toBe(false);
    expect((await readText(part!))[0]!.text).toBe("PAGE1SECRET");
  });

  it.each<Sharing>(["inherited", "one dictionary", "one XObject dictionary"])("keeps resources that only copied pages share as one dictionary (%s)", async (sharing) => {
    const bytes = await sharedResources(sharing);
    const out = await buildPdf(jobOf([{ id: "s", name: "shared.pdf", bytes }], srcPages("s", [0, 1, 2])));
    expect(qpdfCheck(out).code).toBe(0);
    expect((await readText(out)).map((p) => p.text)).toEqual(["PAGE1SECRET", "PAGE2SECRET", "PAGE3SECRET"]);
    const back = await loadBack(out);
    const xobjects = back.getPages().map((p) => p.node.Resources()!.lookup(PDFName.of("XObject"), PDFDict));
    expect(new Set(xobjects).size).toBe(1);
    expect(xobjects[0]!.keys().map(String).sort()).toEqual(["/X1", "/X2", "/X3"]);
  });

  it("keeps every resource when the content can't be read", async () => {
    const doc = await PDFDocument.load(await sharedResources());
    // A filter the scan doesn't decode: nothing may go missing from the page.
    const contents = doc.getPage(0).node.get(PDFName.of("Contents")) as PDFRef;
    (doc.context.lookup(contents) as PDFStream).dict.set(PDFName.of("Filter"), PDFName.of("LZWDecode"));
    const [part] = await splitPdf(await save(doc), "shared.pdf", [[0]]);
    const back = await loadBack(part!);
    const xo = back.getPage(0).node.Resources()!.lookup(PDFName.of("XObject"), PDFDict);
    expect(xo.keys().map(String).sort()).toEqual(["/X1", "/X2", "/X3"]);
  });

  it.each([
    { uses: "form" as const, at: [100, 150], colour: [255, 0, 0] },
    { uses: "type3" as const, at: [100, 50], colour: [0, 0, 255] },
  ])("keeps the page's whole resources for a $uses without resources of its own", async ({ uses, at, colour }) => {
    const bytes = inheritedResourcesPdf(uses);
    expect(pixelAt(popplerPixels(bytes), at[0]!, at[1]!), "the fixture draws the image").toEqual(colour);
    const built = await buildPdf(jobOf([{ id: "s", name: "inherit.pdf", bytes }], srcPages("s", [0])));
    expect(qpdfCheck(built).code).toBe(0);
    expect(pixelAt(popplerPixels(built), at[0]!, at[1]!)).toEqual(colour);
  });
});

describe("outline and named destinations", () => {
  async function bookmarked(): Promise<Uint8Array> {
    const doc = await textPages(["ONE", "TWO", "THREE", "FOUR"]);
    addOutline(doc, [
      { title: "Intro", page: 0 },
      { title: "Part B", page: 2, kids: [{ title: "B.1", page: 3 }, { title: "B.2", page: 1 }] },
      { title: "End", page: 3 },
    ]);
    return save(doc);
  }

  it("survives an ordinary build with its targets on the right pages", async () => {
    const bytes = await bookmarked();
    const out = await buildPdf(jobOf([{ id: "a", name: "a.pdf", bytes }], srcPages("a", [0, 1, 2, 3])));
    expect(qpdfCheck(out).code).toBe(0);
    expect(readOutline(await loadBack(out))).toEqual([
      { title: "Intro", page: 0, kids: [] },
      {
        title: "Part B",
        page: 2,
        kids: [
          { title: "B.1", page: 3, kids: [] },
          { title: "B.2", page: 1, kids: [] },
        ],
      },
      { title: "End", page: 3, kids: [] },
    ]);
  });

  it("follows reordered pages and drops entries whose page is gone", async () => {
    const bytes = await bookmarked();
    // Pages 4 and 2 only (indices 3, 1): Intro and Part B lose their page,
    // Part B's children move up.
    const out = await buildPdf(jobOf([{ id: "a", name: "a.pdf", bytes }], srcPages("a", [3, 1])));
    expect(qpdfCheck(out).code).toBe(0);
    expect(readOutline(await loadBack(out))).toEqual([
      { title: "B.1", page: 0, kids: [] },
      { title: "B.2", page: 1, kids: [] },
      { title: "End", page: 0, kids: [] },
    ]);
  });
});

describe("named destinations", () => {
  // Page 1 links by name to "second" (page 2) and "fourth" (page 4).
  async function namedLinks(): Promise<Uint8Array> {
    const doc = await textPages(["ONE", "TWO", "THREE", "FOUR"]);
    const ctx = doc.context;
    const pages = doc.getPages();
    const tree = ctx.obj({
      Names: [PDFHexString.fromText("fourth"), [pages[3]!.ref, "Fit"], PDFHexString.fromText("second"), [pages[1]!.ref, "Fit"]],
    });
    doc.catalog.set(PDFName.of("Names"), ctx.obj({ Dests: ctx.register(tree) }));
    for (const [name, y] of [["second", 600], ["fourth", 500]] as const) {
      const link = ctx.obj({ Type: "Annot", Subtype: "Link", Rect: [72, y, 200, y + 20], Dest: PDFHexString.fromText(name) });
      pages[0]!.node.addAnnot(ctx.register(link));
    }
    return save(doc);
  }

  it("keeps the names whose page is in the output and the links that use them", async () => {
    const bytes = await namedLinks();
    const out = await buildPdf(jobOf([{ id: "a", name: "a.pdf", bytes }], srcPages("a", [0, 1])));
    expect(qpdfCheck(out).code).toBe(0);
    const doc = await loadBack(out);
    const names = doc.catalog.lookup(PDFName.of("Names"), PDFDict).lookup(PDFName.of("Dests"), PDFDict);
    const pairs = names.lookup(PDFName.of("Names"), PDFArray);
    expect(pairs.size()).toBe(2);
    expect((pairs.lookup(0) as PDFHexString).decodeText()).toBe("second");
    expect((pairs.lookup(1, PDFArray)).get(0)).toBe(doc.getPage(1).ref);
    const annots = doc.getPage(0).node.lookup(PDFName.of("Annots"), PDFArray);
    expect(annots.size()).toBe(1);
    expect(fileMentions(doc, "FOUR")).toBe(false);
  });
});

describe("a page tree that loops", () => {
  // The corpus file: page 1 under the root, then intermediate nodes that lead back to each other.
  const corpusLoop = () => new Uint8Array(readFileSync(new URL("../../tests/corpus/Pages-tree-refs.pdf", import.meta.url)));
  // Two pages under a node that gives them its box, rotation and font, then a node that leads back to the root.
  const loopAfterTwo = () =>
    rawPdf([
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 3 >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /MediaBox [0 0 300 200] /Rotate 90 /Resources << /Font << /F1 6 0 R >> >> >>",
      "<< /Type /Page /Parent 3 0 R /Contents 8 0 R >>",
      "<< /Type /Page /Parent 3 0 R /Contents 9 0 R /MediaBox [0 0 100 100] >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>",
      { dict: "", data: "BT /F1 12 Tf 10 10 Td (First leaf) Tj ET" },
      { dict: "", data: "BT /F1 12 Tf 10 10 Td (Second leaf) Tj ET" },
    ]);

  it("saves the pages met before the loop, each with what it inherited", async () => {
    for (const [name, bytes, texts] of [
      ["Pages-tree-refs.pdf", corpusLoop(), ["Testcase: \u2019Pages loop\u2019"]],
      ["loop.pdf", loopAfterTwo(), ["First leaf", "Second leaf"]],
    ] as const) {
      expect(await countPdfPages(bytes, name), name).toBe(texts.length);
      const out = await buildPdf(jobOf([{ id: "a", name, bytes }], srcPages("a", texts.map((_, i) => i))));
      expect(qpdfCheck(out).code, name).toBe(0);
      const read = await readText(out);
      expect(read.map((p) => p.text), name).toEqual(texts);
      if (name === "loop.pdf") {
        expect(read.map((p) => [p.view, p.rotate])).toEqual([
          [[0, 0, 300, 200], 90],
          [[0, 0, 100, 100], 90],
        ]);
      }
    }
  });

  it("fails a save of a page past the loop with a sentence naming it, not an overflow", async () => {
    const bytes = corpusLoop();
    const job = jobOf([{ id: "a", name: "Pages-tree-refs.pdf", bytes }], srcPages("a", [0, 1]));
    await expect(buildPdf(job)).rejects.toThrow(
      `Page 2 of "Pages-tree-refs.pdf" can't be read: the file's list of pages loops back on itself. Delete that page to save the others.`,
    );
  });
});
