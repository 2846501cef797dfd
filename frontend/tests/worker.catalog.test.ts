import { describe, expect, it } from "vitest";
import * as pdfjs from "pdfjs-dist/legacy/build/pdf.mjs";
import {
  PDFArray,
  PDFBool,
  PDFDict,
  PDFDocument,
  PDFHexString,
  PDFName,
  PDFNumber,
  PDFObject,
  PDFRawStream,
  PDFRef,
  PDFStream,
  PDFString,
} from "pdf-lib";

import type { PageRef } from "../src/model/model";
import { buildPdf, mergePdfs } from "../src/worker/build";
import { corpusFile } from "./support/corpus";
import { loadBack, qpdfCheck, readText } from "./support/pdfCheck";
import { detachNames, keepsEverythingPdf, pixelAt, popplerPixels, qpdfJson } from "./support/rawPdf";
import { addOutline, jobOf, linkTo, readOutline, save, srcPages, textPages } from "./support/workerFixtures";

const carriedKeys = ["Metadata", "Lang", "ViewerPreferences", "PageLayout", "PageMode", "MarkInfo", "OpenAction", "PageLabels"];

// A catalog value as plain data, references followed, so two files compare.
function plain(doc: PDFDocument, obj: PDFObject | undefined, depth = 0): unknown {
  if (depth > 8) return "…";
  const v = obj instanceof PDFRef ? doc.context.lookup(obj) : obj;
  if (v instanceof PDFName) return `/${v.decodeText()}`;
  if (v instanceof PDFNumber) return v.asNumber();
  if (v instanceof PDFBool) return v.asBoolean();
  if (v instanceof PDFString || v instanceof PDFHexString) return { text: [...v.asBytes()] };
  if (v instanceof PDFArray) return v.asArray().map((e) => plain(doc, e, depth + 1));
  if (v instanceof PDFStream) return { stream: plain(doc, v.dict, depth + 1) };
  if (v instanceof PDFDict) {
    const out: Record<string, unknown> = {};
    for (const [k, e] of v.entries()) if (k.decodeText() !== "Length") out[k.decodeText()] = plain(doc, e, depth + 1);
    return out;
  }
  return v === undefined ? undefined : String(v);
}

function catalogEntry(doc: PDFDocument, key: string): PDFObject | undefined {
  return doc.catalog.get(PDFName.of(key));
}

function xmpBytes(doc: PDFDocument): Uint8Array | undefined {
  const v = doc.context.lookup(catalogEntry(doc, "Metadata") as PDFRef);
  return v instanceof PDFRawStream ? v.getContents() : undefined;
}

/** The page an open action or destination jumps to, as an index of the document's pages. */
function openPage(doc: PDFDocument): number | undefined {
  let v = catalogEntry(doc, "OpenAction");
  if (v instanceof PDFRef) v = doc.context.lookup(v);
  if (v instanceof PDFDict) v = v.get(PDFName.of("D"));
  if (!(v instanceof PDFArray)) return undefined;
  const target = v.get(0);
  return doc.getPages().findIndex((p) => p.ref === target);
}

async function labelsOf(bytes: Uint8Array): Promise<string[] | null> {
  const doc = await pdfjs.getDocument({ data: bytes.slice(), verbosity: 0 }).promise;
  try {
    return await doc.getPageLabels();
  } finally {
    await doc.destroy();
  }
}

async function xmpText(bytes: Uint8Array): Promise<string | null> {
  const doc = await pdfjs.getDocument({ data: bytes.slice(), verbosity: 0 }).promise;
  try {
    return (await doc.getMetadata()).metadata?.getRaw() ?? null;
  } finally {
    await doc.destroy();
  }
}

function allPages(doc: PDFDocument, srcId = "s"): PageRef[] {
  return srcPages(srcId, doc.getPageIndices());
}

describe("document-level entries a save without changes keeps", () => {
  // Between them: the XMP packet, the language, the viewer preferences, page
  // layout and mode, an open action, the marked-content flag, page labels,
  // and a form; one also has a structure tree, which can't follow a copy.
  const files = ["basicapi.pdf", "devicen.pdf", "annotation-freetext.pdf", "fields_order.pdf"];

  it.each(files)("%s keeps every carried entry as its source has it", async (name) => {
    const bytes = corpusFile(name);
    const src = await loadBack(bytes);
    const built = await buildPdf(jobOf([{ id: "s", name, bytes }], allPages(src), { title: name.replace(/\.pdf$/, "") }));
    const out = await loadBack(built);

    const present = carriedKeys.filter((k) => catalogEntry(src, k) !== undefined);
    expect(present.length, "the file has entries to carry").toBeGreaterThan(0);
    for (const key of present) {
      expect(catalogEntry(out, key), `${name}: ${key}`).toBeDefined();
      if (key === "OpenAction") expect(openPage(out), key).toBe(openPage(src));
      else if (key !== "PageLabels") expect(plain(out, catalogEntry(out, key)), `${name}: ${key}`).toEqual(plain(src, catalogEntry(src, key)));
    }
    for (const key of carriedKeys.filter((k) => !present.includes(k))) expect(catalogEntry(out, key), `${name}: ${key}`).toBeUndefined();

    if (present.includes("Metadata")) {
      expect(xmpBytes(out)).toEqual(xmpBytes(src));
      expect(await xmpText(built)).toBe(await xmpText(bytes));
    }
    expect(await labelsOf(built)).toEqual(await labelsOf(bytes));
    if (catalogEntry(src, "StructTreeRoot")) expect(catalogEntry(out, "StructTreeRoot")).toBeDefined();
    expect(qpdfCheck(built).code, qpdfCheck(built).output).toBe(0);
  });

  it("points the open action at its page's new place, and drops it with that page", async () => {
    const bytes = corpusFile("basicapi.pdf");
    const src = await loadBack(bytes);
    const target = openPage(src)!;
    expect(src.getPageCount()).toBe(3);
    const sources = [{ id: "s", name: "basicapi.pdf", bytes }];

    const reversed = [2, 1, 0];
    const moved = await loadBack(await buildPdf(jobOf(sources, srcPages("s", reversed))));
    expect(openPage(moved)).toBe(reversed.indexOf(target));

    const without = [0, 1, 2].filter((i) => i !== target);
    const dropped = await loadBack(await buildPdf(jobOf(sources, srcPages("s", without))));
    expect(catalogEntry(dropped, "OpenAction")).toBeUndefined();
    // The rest doesn't depend on that page and stays.
    expect(plain(dropped, catalogEntry(dropped, "Lang"))).toEqual(plain(src, catalogEntry(src, "Lang")));
  });

  it("leaves the XMP packet out when the user's properties or a strip decide the metadata", async () => {
    const bytes = corpusFile("basicapi.pdf");
    const src = await loadBack(bytes);
    const sources = [{ id: "s", name: "basicapi.pdf", bytes }];
    const cases = [
      { name: "redaction strip", meta: { strip: true } },
      { name: "properties set", meta: { title: "Mine", author: "Ann" } },
    ];
    for (const c of cases) {
      const built = await buildPdf(jobOf(sources, allPages(src), { meta: c.meta }));
      const out = await loadBack(built);
      expect(catalogEntry(out, "Metadata"), c.name).toBeUndefined();
      expect(await xmpText(built), c.name).toBeNull();
      expect(plain(out, catalogEntry(out, "ViewerPreferences")), c.name).toEqual(plain(src, catalogEntry(src, "ViewerPreferences")));
    }
    // Merged files name no properties of their own, so no packet either.
    const merged = await loadBack(await mergePdfs([{ name: "a.pdf", bytes }]));
    expect(catalogEntry(merged, "Metadata")).toBeUndefined();
  });
});

// Labels i, ii, 1, 2, A-1, A-2 on six pages.
async function labelledPdf(): Promise<Uint8Array> {
  const doc = await textPages(["p0", "p1", "p2", "p3", "p4", "p5"]);
  const ctx = doc.context;
  const range = (entries: Record<string, PDFObject>) => {
    const d = PDFDict.withContext(ctx);
    for (const [k, v] of Object.entries(entries)) d.set(PDFName.of(k), v);
    return ctx.register(d);
  };
  const nums = ctx.obj([
    0,
    range({ S: PDFName.of("r") }),
    2,
    range({ S: PDFName.of("D") }),
    4,
    range({ S: PDFName.of("D"), P: PDFString.of("A-") }),
  ]);
  // Split over two leaves, as long documents have them.
  const kids = ctx.obj([ctx.register(ctx.obj({ Nums: nums.asArray().slice(0, 4) })), ctx.register(ctx.obj({ Nums: nums.asArray().slice(4) }))]);
  doc.catalog.set(PDFName.of("PageLabels"), ctx.register(ctx.obj({ Kids: kids })));
  return save(doc);
}

describe("page labels", () => {
  it("give every page the label it had, through moves, deletions, copies and inserted pages", async () => {
    const bytes = await labelledPdf();
    expect(await labelsOf(bytes)).toEqual(["i", "ii", "1", "2", "A-1", "A-2"]);
    const other = await save(await textPages(["o0", "o1"]));
    const sources = [
      { id: "s", name: "book.pdf", bytes },
      { id: "o", name: "plain.pdf", bytes: other },
    ];
    const src = (i: number, key = `s${i}`): PageRef => ({ kind: "src", key, srcId: "s", srcIndex: i, rotation: 0 });
    const cases: { name: string; pages: PageRef[]; labels: string[] | null }[] = [
      { name: "unchanged", pages: [0, 1, 2, 3, 4, 5].map((i) => src(i)), labels: ["i", "ii", "1", "2", "A-1", "A-2"] },
      { name: "reordered, one deleted", pages: [4, 0, 2, 5, 1].map((i) => src(i)), labels: ["A-1", "i", "1", "A-2", "ii"] },
      { name: "first range gone", pages: [3, 4, 5].map((i) => src(i)), labels: ["2", "A-1", "A-2"] },
      { name: "a page twice", pages: [src(2, "a"), src(2, "b"), src(3)], labels: ["1", "1", "2"] },
      {
        name: "a blank page and another file's page",
        pages: [src(0), { kind: "blank", key: "b", width: 200, height: 200, rotation: 0 }, { kind: "src", key: "o", srcId: "o", srcIndex: 1, rotation: 0 }, src(1)],
        labels: ["i", "2", "3", "ii"],
      },
      { name: "only pages that had no label", pages: srcPages("o", [0, 1]), labels: null },
    ];
    for (const c of cases) {
      const built = await buildPdf(jobOf(sources, c.pages));
      expect(await labelsOf(built), c.name).toEqual(c.labels);
      if (c.labels === null) expect(catalogEntry(await loadBack(built), "PageLabels"), c.name).toBeUndefined();
      expect(qpdfCheck(built).code, c.name).toBe(0);
    }
  });
});

// ---- every entry of the catalog ---------------------------------------------------

type Json = Record<string, unknown>;

function catalogJson(bytes: Uint8Array) {
  const { objects, pages } = qpdfJson(bytes);
  const get = (v: unknown): unknown => (typeof v === "string" && /^\d+ \d+ R$/.test(v) ? objects[v] : v);
  const catalog = get((objects.trailer as Json)["/Root"]) as Json;
  return { catalog, pages, get, objects };
}

/** For each output page, the structure type and text-page of the elements its parent-tree entry names. */
function structElements(bytes: Uint8Array): { page: number; elements: string[] }[] {
  const { catalog, pages, get, objects } = catalogJson(bytes);
  const root = get(catalog["/StructTreeRoot"]) as Json;
  const nums = (get((get(root["/ParentTree"]) as Json)["/Nums"]) as unknown[]) ?? [];
  return pages.map((ref, page) => {
    const key = (objects[ref] as Json)["/StructParents"];
    const at = nums.findIndex((v, i) => i % 2 === 0 && v === key);
    const list = at < 0 ? [] : (get(nums[at + 1]) as unknown[]);
    return {
      page,
      elements: list.map((e) => {
        const el = get(e) as Json | null;
        return el ? `${el["/S"]} on page ${pages.indexOf(el["/Pg"] as string)}` : "none";
      }),
    };
  });
}

describe("a save starts from the file's catalog", () => {
  const bytes = keepsEverythingPdf();
  const sources = [{ id: "s", name: "keeps.pdf", bytes }];

  it("keeps attachments, hidden layers, tags, output intents and entries it doesn't know", async () => {
    const built = await buildPdf(jobOf(sources, srcPages("s", [0, 1]), { title: "keeps" }));
    expect(qpdfCheck(built).code, qpdfCheck(built).output).toBe(0);
    expect(detachNames(built)).toEqual(["notes.txt"]);

    const { catalog, get } = catalogJson(built);
    const props = get(catalog["/OCProperties"]) as Json;
    const groups = get(props["/OCGs"]) as string[];
    expect(groups).toHaveLength(1);
    expect((get((get(props["/D"]) as Json)["/OFF"]) as string[])).toEqual(groups);
    expect((get(catalog["/OutputIntents"]) as unknown[]).map((o) => (get(o) as Json)["/S"])).toEqual(["/GTS_PDFA1"]);
    expect(get(catalog["/VnoPrivate"])).toEqual({ "/Kept": true });
    expect(get(catalog["/Lang"])).toBe("u:en-GB");
    expect(structElements(built)).toEqual([
      { page: 0, elements: ["/P on page 0"] },
      { page: 1, elements: ["/P on page 1"] },
    ]);

    // The hidden layer's red band stays unpainted; the text above it is drawn.
    const img = popplerPixels(built);
    expect(pixelAt(img, 100, 150)).toEqual([255, 255, 255]);
    expect(pixelAt(popplerPixels(bytes), 100, 150), "the fixture hides the band").toEqual([255, 255, 255]);
    const shown = await buildPdf(jobOf([{ id: "s", name: "x.pdf", bytes: withoutOff(bytes) }], srcPages("s", [0])));
    expect(pixelAt(popplerPixels(shown), 100, 150), "shown when not hidden").toEqual([255, 0, 0]);
  });

  it("leaves out the structure of pages that are gone and re-points what stays", async () => {
    const built = await buildPdf(jobOf(sources, srcPages("s", [1])));
    expect(qpdfCheck(built).code, qpdfCheck(built).output).toBe(0);
    expect(structElements(built)).toEqual([{ page: 0, elements: ["/P on page 0"] }]);
    const { catalog, get } = catalogJson(built);
    const kids = get((get(catalog["/StructTreeRoot"]) as Json)["/K"]) as unknown[];
    expect(kids).toHaveLength(1);
    // Attachments and layers don't depend on a page.
    expect(detachNames(built)).toEqual(["notes.txt"]);
    expect(get(catalog["/OCProperties"])).toBeDefined();
  });

  it("merges the other files' attachments and layers, each layer as its file had it", async () => {
    const other = keepsEverythingPdf();
    const third = await save(await textPages(["plain"]));
    const merged = await mergePdfs([
      { name: "a.pdf", bytes },
      { name: "b.pdf", bytes: other },
      { name: "c.pdf", bytes: third },
    ]);
    expect(qpdfCheck(merged).code, qpdfCheck(merged).output).toBe(0);
    // Both files' attachments, under keys of their own in the one tree.
    expect(detachNames(merged)).toEqual(["notes.txt", "notes.txt"]);
    const { catalog, get } = catalogJson(merged);
    const tree = get((get(catalog["/Names"]) as Json)["/EmbeddedFiles"]) as Json;
    expect((get(tree["/Names"]) as unknown[]).filter((_, i) => i % 2 === 0)).toEqual(["u:notes.txt", "u:notes.txt (2)"]);
    const props = get(catalog["/OCProperties"]) as Json;
    const groups = get(props["/OCGs"]) as string[];
    expect(groups).toHaveLength(2);
    expect(new Set(get((get(props["/D"]) as Json)["/OFF"]) as string[])).toEqual(new Set(groups));
    // Page 3 is b.pdf's first page: its band is hidden too.
    expect(pixelAt(popplerPixels(merged, 3), 100, 150)).toEqual([255, 255, 255]);
  });
});

// The fixture with its layer visible by default.
function withoutOff(bytes: Uint8Array): Uint8Array {
  const text = String.fromCharCode(...bytes).replace("/OFF [8 0 R]", "/ON  [8 0 R]");
  return Uint8Array.from(text, (c) => c.charCodeAt(0));
}

describe("a rebuilt (redacted) page", () => {
  async function original(): Promise<Uint8Array> {
    const doc = await textPages(["Page one", "Page two"]);
    doc.setTitle("Original title");
    doc.setAuthor("Ann Author");
    doc.setCreator("Orig Writer");
    doc.catalog.set(PDFName.of("Lang"), PDFString.of("de-DE"));
    addOutline(doc, [
      { title: "One", page: 0 },
      { title: "Two", page: 1 },
    ]);
    linkTo(doc, doc.getPage(1), doc.getPage(0));
    return save(doc);
  }

  it("never supplies the document's properties, and takes its original's bookmarks and links", async () => {
    const orig = await original();
    // As the redaction writes it: pdf-lib's own properties, no language.
    const rebuilt = await (await textPages(["Rebuilt one"])).save();
    const sources = [
      { id: "s", name: "orig.pdf", bytes: orig },
      { id: "r", name: "orig (redacted)", bytes: rebuilt, rebuiltFrom: { srcId: "s", srcIndex: 0 } },
    ];
    const first: PageRef = { kind: "src", key: "k0", srcId: "r", srcIndex: 0, rotation: 0 };
    const cases: { name: string; pages: PageRef[]; outline: { title: string; page: number | null }[] }[] = [
      { name: "page 1 of 2 redacted", pages: [first, ...srcPages("s", [1])], outline: [{ title: "One", page: 0 }, { title: "Two", page: 1 }] },
      { name: "only the redacted page left", pages: [first], outline: [{ title: "One", page: 0 }] },
    ];
    for (const c of cases) {
      const built = await buildPdf(jobOf(sources, c.pages, { title: "orig" }));
      expect(qpdfCheck(built).code, c.name).toBe(0);
      const out = await loadBack(built);
      expect(out.getTitle(), c.name).toBe("Original title");
      expect(out.getAuthor(), c.name).toBe("Ann Author");
      expect(out.getCreator(), c.name).toBe("Orig Writer");
      expect(plain(out, catalogEntry(out, "Lang")), c.name).toEqual({ text: [..."de-DE"].map((ch) => ch.charCodeAt(0)) });
      expect(readOutline(out).map((o) => ({ title: o.title, page: o.page })), c.name).toEqual(c.outline);
      expect((await readText(built))[0]!.text, c.name).toBe("Rebuilt one");
    }
    // Page 2's link to page 1 leads to the rebuilt page.
    const out = await loadBack(await buildPdf(jobOf(sources, cases[0]!.pages)));
    const link = out.getPage(1).node.lookup(PDFName.of("Annots"), PDFArray).lookup(0, PDFDict);
    expect(link.lookup(PDFName.of("Dest"), PDFArray).get(0)).toBe(out.getPage(0).ref);
  });
});
