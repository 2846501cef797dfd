import { afterEach, describe, expect, it, vi } from "vitest";

vi.mock("../src/core/loader", async (importOriginal) => {
  const real = await importOriginal<typeof import("../src/core/loader")>();
  return { ...real, plainSourceBytes: vi.fn(), loadSource: vi.fn() };
});

import { applyCommand, redoCommand, undoCommand, type EditCommand } from "../src/model/history";
import { loadSource, plainSourceBytes } from "../src/core/loader";
import type { Doc, PageRef, Source, SrcPageRef } from "../src/model/model";
import {
  cropPagesCommand,
  deleteAllPagesError,
  deletePagesCommand,
  duplicatePagesCommand,
  extractPageBundle,
  insertBlankPageCommand,
  insertPageBundleCommand,
  insertSourcesCommand,
  movePagesCommand,
  pageListCommand,
  replaceSourcesCommand,
  reversePagesCommand,
  rotatePagesCommand,
} from "../src/core/pageCommands";
import type { OcrPageText, OverlayObject } from "../src/model/records";
import { blankPage, fakeSource, keysOf, makeDoc, textEdit } from "./support/docs";

const five = () => makeDoc(["1", "2", "3", "4", "5"].map((k) => blankPage(k)));

describe("page commands", () => {
  // "+" marks a new page; its key is fresh.
  const cases: {
    name: string;
    doc?: () => Doc;
    sel: string[];
    make: (doc: Doc, sel: Set<string>) => EditCommand | null;
    order?: string[];
    label?: string;
    none?: true;
    refused?: string;
  }[] = [
    { name: "move page 3 to the front", sel: ["3"], make: (d, s) => movePagesCommand(d, s, 0), order: ["3", "1", "2", "4", "5"], label: "Move page" },
    { name: "move a page to its own place", sel: ["3"], make: (d, s) => movePagesCommand(d, s, 2), none: true },
    { name: "move just before its successor", sel: ["3"], make: (d, s) => movePagesCommand(d, s, 3), none: true },
    { name: "move two pages to the end", sel: ["1", "2"], make: (d, s) => movePagesCommand(d, s, 5), order: ["3", "4", "5", "1", "2"], label: "Move 2 pages" },
    { name: "move before a moved page anchors on the next", sel: ["2", "4"], make: (d, s) => movePagesCommand(d, s, 3), order: ["1", "3", "2", "4", "5"], label: "Move 2 pages" },
    { name: "move nothing", sel: [], make: (d, s) => movePagesCommand(d, s, 0), none: true },
    { name: "delete two of five", sel: ["2", "4"], make: deletePagesCommand, order: ["1", "3", "5"], label: "Delete 2 pages" },
    { name: "delete one", sel: ["5"], make: deletePagesCommand, order: ["1", "2", "3", "4"], label: "Delete page" },
    { name: "delete every page", sel: ["1", "2", "3", "4", "5"], make: deletePagesCommand, refused: deleteAllPagesError },
    { name: "reverse with one page selected", sel: ["2"], make: reversePagesCommand, order: ["5", "4", "3", "2", "1"], label: "Reverse page order" },
    { name: "reverse pages 2 and 4", sel: ["2", "4"], make: reversePagesCommand, order: ["1", "4", "3", "2", "5"], label: "Reverse 2 pages" },
    { name: "reverse three of five", sel: ["1", "3", "4"], make: reversePagesCommand, order: ["4", "2", "3", "1", "5"], label: "Reverse 3 pages" },
    { name: "reverse every selected page", sel: ["1", "2", "3", "4", "5"], make: reversePagesCommand, order: ["5", "4", "3", "2", "1"], label: "Reverse page order" },
    { name: "reverse a one-page document", doc: () => makeDoc([blankPage("1")]), sel: [], make: reversePagesCommand, none: true },
    { name: "duplicate pages 1 and 2", sel: ["1", "2"], make: duplicatePagesCommand, order: ["1", "+", "2", "+", "3", "4", "5"], label: "Duplicate 2 pages" },
    { name: "duplicate one", sel: ["5"], make: duplicatePagesCommand, order: ["1", "2", "3", "4", "5", "+"], label: "Duplicate page" },
    { name: "duplicate nothing", sel: [], make: duplicatePagesCommand, none: true },
    { name: "insert a blank page", sel: [], make: (d) => insertBlankPageCommand(d, 1), order: ["1", "+", "2", "3", "4", "5"], label: "Insert blank page" },
    { name: "insert a blank page past the end", sel: [], make: (d) => insertBlankPageCommand(d, 99), order: ["1", "2", "3", "4", "5", "+"], label: "Insert blank page" },
    { name: "rotate right", sel: ["2"], make: (d, s) => rotatePagesCommand(d, s, 90), order: ["1", "2", "3", "4", "5"], label: "Rotate right" },
    { name: "rotate left", sel: ["2", "3"], make: (d, s) => rotatePagesCommand(d, s, -90), order: ["1", "2", "3", "4", "5"], label: "Rotate left" },
    { name: "crop two pages", sel: ["1", "2"], make: (d, s) => cropPagesCommand(d, s, { x: 0, y: 0, width: 100, height: 100 }), order: ["1", "2", "3", "4", "5"], label: "Crop 2 pages" },
    { name: "uncrop pages without a crop", sel: ["1", "2"], make: (d, s) => cropPagesCommand(d, s, null), none: true },
  ];

  it.each(cases)("$name", (c) => {
    const doc = (c.doc ?? five)();
    const sel = new Set(c.sel);
    if (c.refused) {
      expect(() => c.make(doc, sel)).toThrow(c.refused);
      return;
    }
    const cmd = c.make(doc, sel);
    if (c.none) {
      expect(cmd).toBeNull();
      return;
    }
    expect(cmd!.label).toBe(c.label);
    const after = cmd!.apply(doc);
    const before = new Set(keysOf(doc));
    expect(keysOf(after).map((k) => (before.has(k) ? k : "+"))).toEqual(c.order);
    expect(new Set(keysOf(after)).size).toBe(after.pages.length);
    expect(keysOf(cmd!.revert(after))).toEqual(keysOf(doc));
    expect(keysOf(doc)).toEqual(["1", "2", "3", "4", "5"].slice(0, doc.pages.length));
  });

  it("deletes three of three with the refusal text, and records two of three as one step", () => {
    const doc = makeDoc([blankPage("a"), blankPage("b"), blankPage("c")]);
    expect(() => deletePagesCommand(doc, new Set(["a", "b", "c"]))).toThrowError(
      "A PDF needs at least one page. Select fewer pages to delete.",
    );
    const next = applyCommand(doc, deletePagesCommand(doc, new Set(["a", "c"])));
    expect(keysOf(next)).toEqual(["b"]);
    expect(next.history.undo).toHaveLength(1);
  });

  it("rotates by quarter turns, 270 to the right giving 0", () => {
    const doc = makeDoc([blankPage("a", 612, 792, 270), blankPage("b", 612, 792, 0)]);
    const right = rotatePagesCommand(doc, new Set(["a", "b"]), 90).apply(doc);
    expect(right.pages.map((p) => p.rotation)).toEqual([0, 90]);
    const left = rotatePagesCommand(doc, new Set(["b"]), -90).apply(doc);
    expect(left.pages.map((p) => p.rotation)).toEqual([270, 270]);
  });

  it("sizes a blank page like its neighbour as shown", () => {
    const a4 = fakeSource("src-a", [[595, 842]]);
    const turned: SrcPageRef = { kind: "src", key: "a", srcId: "src-a", srcIndex: 0, rotation: 90 };
    const cases = [
      { name: "after a turned A4 page", doc: makeDoc([turned], { sources: { [a4.id]: a4 } }), index: 1, size: [842, 595] },
      { name: "at the front takes the first page", doc: makeDoc([blankPage("a", 300, 400), blankPage("b")]), index: 0, size: [300, 400] },
      { name: "after a cropped page", doc: makeDoc([{ ...blankPage("a"), crop: { x: 0, y: 0, width: 100, height: 50 } }]), index: 1, size: [100, 50] },
      { name: "in a document without pages", doc: makeDoc([]), index: 0, size: [612, 792] },
    ];
    for (const c of cases) {
      const after = insertBlankPageCommand(c.doc, c.index).apply(c.doc);
      const blank = after.pages.find((p) => !c.doc.pages.includes(p))!;
      expect(blank.kind, c.name).toBe("blank");
      expect(blank.kind === "blank" && [blank.width, blank.height], c.name).toEqual(c.size);
      expect(blank.rotation, c.name).toBe(0);
      expect(blank.key, c.name).toMatch(/^pg-/);
    }
  });

  it("clamps a crop to the page box and keeps it at least 10 points", () => {
    const src = fakeSource("src-a", [[400, 300]]);
    const page: SrcPageRef = { kind: "src", key: "s", srcId: "src-a", srcIndex: 0, rotation: 0 };
    const doc = makeDoc([page, blankPage("b", 200, 100)], { sources: { [src.id]: src } });
    const cases = [
      { name: "wider than the page ends at its right edge", key: "s", rect: { x: 50, y: 20, width: 1000, height: 100 }, crop: { x: 50, y: 20, width: 350, height: 100 } },
      { name: "2 x 2 becomes 10 x 10", key: "s", rect: { x: 10, y: 10, width: 2, height: 2 }, crop: { x: 10, y: 10, width: 10, height: 10 } },
      { name: "negative origin clamps to 0", key: "b", rect: { x: -20, y: -5, width: 50, height: 50 }, crop: { x: 0, y: 0, width: 50, height: 50 } },
      { name: "origin past the page", key: "b", rect: { x: 500, y: 500, width: 50, height: 50 }, crop: { x: 190, y: 90, width: 10, height: 10 } },
    ];
    for (const c of cases) {
      const cmd = cropPagesCommand(doc, new Set([c.key]), c.rect)!;
      expect(cmd.label, c.name).toBe("Crop page");
      expect(cmd.apply(doc).pages.find((p) => p.key === c.key)!.crop, c.name).toEqual(c.crop);
    }
    const tiny = makeDoc([blankPage("t", 5, 5)]);
    const crop = cropPagesCommand(tiny, new Set(["t"]), { x: 3, y: 3, width: 1, height: 1 })!.apply(tiny).pages[0]!.crop;
    expect(crop).toEqual({ x: 0, y: 0, width: 10, height: 10 });
  });

  it("uncrops only pages that have a crop and counts the selection in its label", () => {
    const doc = makeDoc([{ ...blankPage("a"), crop: { x: 1, y: 1, width: 50, height: 50 } }, blankPage("b")]);
    const cmd = cropPagesCommand(doc, new Set(["a", "b"]), null)!;
    expect(cmd.label).toBe("Uncrop 2 pages");
    const after = cmd.apply(doc);
    expect(after.pages.map((p) => "crop" in p)).toEqual([false, false]);
    expect(cmd.revert(after).pages[0]!.crop).toEqual({ x: 1, y: 1, width: 50, height: 50 });
    expect(cropPagesCommand(doc, new Set(["a"]), { x: 1, y: 1, width: 50, height: 50 })).toBeNull();
  });

  it("installs its own lists whatever the document holds, so deleted pages' objects come back", () => {
    const obj = { id: "ov-1", kind: "redact", x: 0, y: 0, width: 1, height: 1, rotation: 0, opacity: 1 } as OverlayObject;
    let doc = five();
    doc = { ...doc, overlays: { "2": [obj] } };
    doc = applyCommand(doc, deletePagesCommand(doc, new Set(["2"])));
    expect(doc.overlays["2"]).toEqual([obj]);
    doc = applyCommand(doc, movePagesCommand(doc, new Set(["5"]), 0)!);
    doc = undoCommand(undoCommand(doc));
    expect(keysOf(doc)).toEqual(["1", "2", "3", "4", "5"]);
    expect(doc.overlays["2"]).toEqual([obj]);
  });

  it("adds sources with their pages and keeps them on revert", () => {
    const doc = makeDoc([blankPage("1"), blankPage("2")]);
    const a = fakeSource("src-a", [[100, 100], [200, 200]], "a.pdf");
    const b = fakeSource("src-b", [[100, 100]], "b.pdf");
    const one = insertSourcesCommand(doc, [a], 1);
    expect(one.label).toBe("Insert a.pdf");
    const cmd = insertSourcesCommand(doc, [a, b], 1);
    expect(cmd.label).toBe("Insert 2 files");
    const after = cmd.apply(doc);
    expect(after.pages.map((p) => (p.kind === "src" ? `${p.srcId}#${p.srcIndex}` : p.key))).toEqual([
      "1",
      "src-a#0",
      "src-a#1",
      "src-b#0",
      "2",
    ]);
    expect(after.pages.every((p) => p.rotation === 0)).toBe(true);
    expect(Object.keys(after.sources)).toEqual(["src-a", "src-b"]);
    // Redo installs the same keys the first apply did.
    expect(keysOf(cmd.apply(doc))).toEqual(keysOf(after));
    const reverted = cmd.revert(after);
    expect(keysOf(reverted)).toEqual(["1", "2"]);
    expect(Object.keys(reverted.sources)).toEqual(["src-a", "src-b"]);
  });

  it("replaces a source with the same id in a page-list command", () => {
    const old = fakeSource("src-a", [[100, 100]]);
    const doc = makeDoc([blankPage("1")], { sources: { [old.id]: old } });
    const replacement = fakeSource("src-a", [[300, 300]]);
    const after = pageListCommand("x", doc.pages, doc.pages, [replacement]).apply(doc);
    expect(after.sources["src-a"]).toBe(replacement);
  });

  it("replaces sources under their ids and puts back only the ones it replaced", () => {
    const old = fakeSource("src-a", [[100, 100]]);
    const doc = makeDoc([blankPage("1")], { sources: { [old.id]: old } });
    const gray = fakeSource("src-a", [[100, 100]]);
    const fresh = fakeSource("src-new", [[100, 100]]);
    const cmd = replaceSourcesCommand(doc, [gray, fresh], "Convert to grayscale");
    expect(cmd.label).toBe("Convert to grayscale");
    const after = cmd.apply(doc);
    expect(after.sources["src-a"]).toBe(gray);
    const back = cmd.revert(after);
    expect(back.sources["src-a"]).toBe(old);
    expect(back.sources["src-new"]).toBe(fresh);
  });
});

const note = (id: string): OverlayObject => ({
  id,
  kind: "note",
  x: 1,
  y: 2,
  width: 18,
  height: 18,
  rotation: 0,
  opacity: 1,
  color: "#ffcc00",
  comment: { text: "hi", author: "", time: 1 },
});

const edit = textEdit;

const ocr: OcrPageText = { words: [], toPage: [1, 0, 0, 1, 0, 0] };

describe("duplicatePagesCommand", () => {
  const doc = () =>
    makeDoc([blankPage("1"), blankPage("2"), blankPage("3")], {
      overlays: { "1": [note("ov-a"), note("ov-b")], "2": [] },
      textEdits: { "1": [edit("r0")] },
      ocrText: { "2": ocr },
    });

  it("copies objects under new ids, text edits and recognised text to the copies", () => {
    const d = doc();
    const after = duplicatePagesCommand(d, new Set(["1", "2"]))!.apply(d);
    const [, copy1, , copy2] = keysOf(after);
    const copies = after.overlays[copy1!]!;
    expect(copies.map((o) => o.kind)).toEqual(["note", "note"]);
    expect(copies.every((o) => /^ov-/.test(o.id) && o.id !== "ov-a" && o.id !== "ov-b")).toBe(true);
    expect(new Set(copies.map((o) => o.id)).size).toBe(2);
    expect(after.textEdits[copy1!]).toEqual([edit("r0")]);
    expect(after.textEdits[copy1!]![0]).not.toBe(d.textEdits["1"]![0]);
    // Empty lists are not copied; recognised text is shared.
    expect(copy2! in after.overlays).toBe(false);
    expect(after.ocrText![copy2!]).toBe(ocr);
    expect(after.overlays["1"]).toBe(d.overlays["1"]);
  });

  it("removes the copies and their objects on undo and brings back the same ids on redo", () => {
    let d = applyCommand(doc(), duplicatePagesCommand(doc(), new Set(["1"]))!);
    const copyKey = keysOf(d)[1]!;
    const ids = d.overlays[copyKey]!.map((o) => o.id);

    d = undoCommand(d);
    expect(keysOf(d)).toEqual(["1", "2", "3"]);
    expect(copyKey in d.overlays).toBe(false);
    expect(copyKey in d.textEdits).toBe(false);

    d = redoCommand(d);
    expect(keysOf(d)[1]).toBe(copyKey);
    expect(d.overlays[copyKey]!.map((o) => o.id)).toEqual(ids);
  });

  it("makes no recognised-text map for a document that has none", () => {
    const d = makeDoc([blankPage("1")], { overlays: { "1": [note("ov-a")] } });
    const cmd = duplicatePagesCommand(d, new Set(["1"]))!;
    const after = cmd.apply(d);
    expect(after.ocrText).toBeUndefined();
    expect(cmd.revert(after).ocrText).toBeUndefined();
  });
});

describe("page bundles", () => {
  afterEach(() => {
    vi.mocked(loadSource).mockReset();
    vi.mocked(plainSourceBytes).mockReset();
  });

  function twoSourceDoc(): Doc {
    const a = fakeSource("src-a", [[100, 100], [200, 200]], "a.pdf");
    const gone: SrcPageRef = { kind: "src", key: "g", srcId: "src-gone", srcIndex: 0, rotation: 0 };
    const pages: PageRef[] = [
      { kind: "src", key: "a0", srcId: "src-a", srcIndex: 0, rotation: 90 },
      blankPage("b"),
      { kind: "src", key: "a1", srcId: "src-a", srcIndex: 1, rotation: 0 },
      gone,
    ];
    return makeDoc(pages, {
      sources: { [a.id]: { ...a, path: "/docs/a.pdf" } },
      overlays: { a0: [note("ov-a")] },
      textEdits: { a1: [edit("r3")] },
      ocrText: { b: ocr },
      formValues: { "src-a::name": "Ann", "src-a::ok": true, "src-other::name": "x" },
    });
  }

  it("reloads each source once and carries pages, objects and form values under new ids", async () => {
    const doc = twoSourceDoc();
    vi.mocked(plainSourceBytes).mockResolvedValue(new Uint8Array([7]));
    vi.mocked(loadSource).mockImplementation(async (_bytes, name) => fakeSource("src-copy", [[1, 1]], name));

    const bundle = await extractPageBundle(doc);
    expect(loadSource).toHaveBeenCalledTimes(1);
    expect(loadSource).toHaveBeenCalledWith(new Uint8Array([7]), "a.pdf", "/docs/a.pdf");
    expect(bundle.sources.map((s) => s.id)).toEqual(["src-copy"]);

    expect(bundle.pages.map((p) => (p.kind === "src" ? `${p.srcId}#${p.srcIndex}@${p.rotation}` : "blank"))).toEqual([
      "src-copy#0@90",
      "blank",
      "src-copy#1@0",
      "src-gone#0@0",
    ]);
    const keys = bundle.pages.map((p) => p.key);
    expect(keys.some((k) => doc.pages.some((p) => p.key === k))).toBe(false);
    expect(bundle.overlays[keys[0]!]![0]!.id).not.toBe("ov-a");
    expect(bundle.textEdits[keys[2]!]).toEqual([edit("r3")]);
    expect(bundle.ocrText[keys[1]!]).toBe(ocr);
    expect(bundle.formValues).toEqual({ "src-copy::name": "Ann", "src-copy::ok": true });
  });

  it("copies only the selected pages", async () => {
    vi.mocked(plainSourceBytes).mockResolvedValue(new Uint8Array([7]));
    const bundle = await extractPageBundle(twoSourceDoc(), new Set(["b"]));
    expect(bundle.pages.map((p) => p.kind)).toEqual(["blank"]);
    expect(bundle.sources).toEqual([]);
    expect(loadSource).not.toHaveBeenCalled();
  });

  it("fails as a whole when a source can't be decrypted, releasing the copies made so far", async () => {
    vi.mocked(plainSourceBytes).mockRejectedValue(new Error("wrong password"));
    await expect(extractPageBundle(twoSourceDoc())).rejects.toThrow("wrong password");

    const a = fakeSource("src-a", [[1, 1]]);
    const b = fakeSource("src-b", [[1, 1]]);
    const doc = makeDoc(
      [
        { kind: "src", key: "a", srcId: "src-a", srcIndex: 0, rotation: 0 },
        { kind: "src", key: "b", srcId: "src-b", srcIndex: 0, rotation: 0 },
      ],
      { sources: { [a.id]: a, [b.id]: b } },
    );
    const destroy = vi.fn(async () => {});
    vi.mocked(plainSourceBytes).mockImplementation(async (s) => {
      if (s.id === "src-b") throw new Error("wrong password");
      return new Uint8Array([1]);
    });
    vi.mocked(loadSource).mockResolvedValue({ ...fakeSource("src-copy", [[1, 1]]), pdf: { destroy } as unknown as Source["pdf"] });
    await expect(extractPageBundle(doc)).rejects.toThrow("wrong password");
    expect(destroy).toHaveBeenCalledTimes(1);
  });

  it("inserts a bundle and takes its pages out again on revert", () => {
    const target = makeDoc([blankPage("x"), blankPage("y")], { formValues: { "src-t::f": "keep" } });
    const copy = fakeSource("src-copy", [[1, 1]]);
    const bundle = {
      sources: [copy],
      pages: [{ kind: "src", key: "n1", srcId: "src-copy", srcIndex: 0, rotation: 0 } as PageRef, blankPage("n2")],
      overlays: { n1: [note("ov-n")] },
      textEdits: { n1: [edit("r1")] },
      ocrText: { n2: ocr },
      formValues: { "src-copy::name": "Ann" },
    };
    const cmd = insertPageBundleCommand(target, bundle, 1, "Paste 2 pages");
    expect(cmd.label).toBe("Paste 2 pages");
    const after = cmd.apply(target);
    expect(keysOf(after)).toEqual(["x", "n1", "n2", "y"]);
    expect(after.sources["src-copy"]).toBe(copy);
    expect(after.overlays.n1).toEqual([note("ov-n")]);
    expect(after.ocrText).toEqual({ n2: ocr });
    expect(after.formValues).toEqual({ "src-t::f": "keep", "src-copy::name": "Ann" });

    const back = cmd.revert(after);
    expect(keysOf(back)).toEqual(["x", "y"]);
    expect("n1" in back.overlays || "n1" in back.textEdits || "n2" in back.ocrText!).toBe(false);
    expect(back.sources["src-copy"]).toBe(copy);
    expect(back.formValues["src-copy::name"]).toBe("Ann");
  });
});
