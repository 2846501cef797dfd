import { describe, expect, it } from "vitest";
import { PDFArray, PDFDict, PDFDocument, PDFName, PDFRef, pushGraphicsState, popGraphicsState } from "pdf-lib";

import { buildPdf } from "../src/worker/build";
import { corpusFile } from "./support/corpus";
import { loadBack, pageContent, parseOps, qpdfCheck, readText } from "./support/pdfCheck";
import { jobOf, linkTo, save, srcPages, textPages, writeText } from "./support/workerFixtures";

// A square annotation whose appearance is a box of `bbox` drawn into `rect`.
function square(doc: PDFDocument, rect: number[], bbox: number[] | null, extra: Record<string, unknown> = {}): PDFRef {
  const ctx = doc.context;
  const ap = ctx.register(ctx.formXObject([pushGraphicsState(), popGraphicsState()], bbox ? { BBox: bbox } : {}));
  if (!bbox) (ctx.lookup(ap) as unknown as { dict: PDFDict }).dict.delete(PDFName.of("BBox"));
  const annot = ctx.obj({ Type: "Annot", Subtype: "Square", Rect: rect, AP: { N: ap }, ...extra } as never);
  return ctx.register(annot as unknown as PDFDict);
}

async function annotated(): Promise<Uint8Array> {
  const doc = await textPages(["ANNOTS", "ONLYDRAWN"]);
  const [p1, p2] = doc.getPages();
  const ctx = doc.context;
  linkTo(doc, p1!, p2!);
  doc.getForm().createTextField("f").addToPage(p1!, { x: 300, y: 300, width: 100, height: 20 });
  p1!.node.addAnnot(square(doc, [100, 100, 200, 140], [0, 0, 50, 20]));
  p1!.node.addAnnot(square(doc, [10, 10, 20, 20], [0, 0, 10, 10], { F: 2 }));
  p1!.node.addAnnot(square(doc, [10, 10, 20, 20], [0, 0, 10, 10], { F: 32 }));
  p1!.node.addAnnot(ctx.register(ctx.obj({ Type: "Annot", Subtype: "Popup", Rect: [0, 0, 10, 10] })));
  p1!.node.addAnnot(ctx.register(ctx.obj({ Type: "Annot", Subtype: "Square", Rect: [0, 0, 10, 10] })));
  // Appearance by state: the /On entry, through AS.
  const on = ctx.register(ctx.formXObject([], { BBox: [0, 0, 10, 10] }));
  p1!.node.addAnnot(ctx.register(ctx.obj({ Type: "Annot", Subtype: "Circle", Rect: [300, 500, 310, 510], AS: "On", AP: { N: { On: on } } })));
  // No BBox: the rectangle's own size.
  p2!.node.addAnnot(square(doc, [50, 60, 90, 80], null));
  await writeText(doc, p2!, "x", 10, 10);
  return save(doc);
}

describe("annotation flattening", () => {
  it("draws appearances, keeps links and widgets, drops the rest", async () => {
    const bytes = await annotated();
    const out = await buildPdf(jobOf([{ id: "s", name: "a.pdf", bytes }], srcPages("s", [0, 1]), { flattenAnnots: true }));
    expect(qpdfCheck(out).code).toBe(0);
    const doc = await loadBack(out);
    const kept = doc
      .getPage(0)
      .node.lookup(PDFName.of("Annots"), PDFArray)
      .asArray()
      .map((r) => (doc.context.lookup(r) as PDFDict).get(PDFName.of("Subtype"))!.toString());
    expect(kept.sort()).toEqual(["/Link", "/Widget"]);

    const ops = parseOps(pageContent(doc, 0));
    const drawn = ops.filter((o) => o.op === "Do" && String(o.args[0]).startsWith("/FlatAnnot"));
    expect(drawn).toHaveLength(2);
    // The 50 x 20 box is scaled into the 100 x 40 rectangle at (100, 100).
    const matrices = ops.filter((o, i) => o.op === "cm" && ops[i + 1]?.op === "Do").map((o) => o.args);
    expect(matrices).toContainEqual([2, 0, 0, 2, 100, 100]);
    expect(matrices).toContainEqual([1, 0, 0, 1, 300, 500]);

    // A page whose only annotation was drawn loses its Annots entry.
    expect(doc.getPage(1).node.get(PDFName.of("Annots"))).toBeUndefined();
    const m2 = parseOps(pageContent(doc, 1)).filter((o) => o.op === "cm").map((o) => o.args);
    expect(m2).toContainEqual([1, 0, 0, 1, 50, 60]);
  });

  it("flattens real-world annotations into searchable page content", async () => {
    for (const name of ["annotation-freetext.pdf", "annotation-highlight.pdf", "annotation-stamp.pdf", "annotation-ink-without-appearance.pdf"]) {
      const bytes = corpusFile(name);
      const n = (await PDFDocument.load(bytes, { updateMetadata: false })).getPageCount();
      const out = await buildPdf(jobOf([{ id: "s", name, bytes }], srcPages("s", Array.from({ length: n }, (_, i) => i)), { flattenAnnots: true }));
      expect(qpdfCheck(out).code, name).toBe(0);
      const doc = await loadBack(out);
      for (const page of doc.getPages()) {
        const annots = page.node.lookupMaybe(PDFName.of("Annots"), PDFArray)?.asArray() ?? [];
        for (const r of annots) {
          const subtype = (doc.context.lookup(r) as PDFDict).get(PDFName.of("Subtype"))?.toString();
          expect(["/Link", "/Widget"], name).toContain(subtype);
        }
      }
    }
    const freetext = await buildPdf(
      jobOf([{ id: "s", name: "f.pdf", bytes: corpusFile("annotation-freetext.pdf") }], srcPages("s", [0]), { flattenAnnots: true }),
    );
    // The comment's own text is now part of the page.
    expect((await readText(corpusFile("annotation-freetext.pdf")))[0]!.text).not.toContain("FreeText content");
    expect((await readText(freetext))[0]!.text).toContain("FreeText content");
  });
});
