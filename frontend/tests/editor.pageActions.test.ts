// The workspace's page and object actions against documents held in a small
// fake of the documents store: what each does to which pages, what it tells
// the user, and that a refused or failed one leaves every document as it was.
import { describe, expect, it, vi } from "vitest";

import type { CropDraft } from "../src/editor/objects/editorStore";
import { makeObjectActions } from "../src/editor/actions/objectActions";
import { extractName, makePageActions, type PageActionIo } from "../src/editor/actions/pageActions";
import { pageOverlays, pageTextEdits } from "../src/model/editCommands";
import type { EditCommand } from "../src/model/history";
import { applyCommand } from "../src/model/history";
import type { Doc, PageRef } from "../src/model/model";
import { clearClipboard, type ObjectSelection } from "../src/model/objectSelection";
import { blankPage, keysOf, makeDoc, textEdit } from "./support/docs";
import { rectObj } from "./support/objects";

function docOf(id: string, title: string, keys: string[]): Doc {
  return makeDoc(
    keys.map((k, i) => blankPage(k, 600 + i, 800)),
    { id, title },
  );
}

function setup(
  opts: {
    thumbs?: string[];
    current?: number;
    draft?: CropDraft | null;
    io?: Partial<PageActionIo>;
    confirmWrite?: (path: string) => Promise<string | null>;
  } = {},
) {
  const docs = new Map<string, Doc>([
    ["d1", docOf("d1", "this.pdf", ["a", "b", "c", "d"])],
    ["d2", docOf("d2", "other.pdf", ["x"])],
  ]);
  const toasts: [string, string | undefined][] = [];
  const busy: boolean[] = [];
  let draft = opts.draft ?? null;
  const io: PageActionIo = {
    pickFiles: vi.fn(async () => []),
    askSavePath: vi.fn(async () => null),
    exportPages: vi.fn(async () => new Uint8Array([1])),
    writeFileBytes: vi.fn(async () => {}),
    loadSourcesFromPaths: vi.fn(async () => []),
    ...opts.io,
  };
  const openPaths = vi.fn(async () => 1);
  const actions = makePageActions({
    doc: () => docs.get("d1")!,
    docs: () => [...docs.values()],
    thumbs: () => new Set(opts.thumbs ?? []),
    current: () => opts.current ?? 0,
    exec: (id: string, command: EditCommand) => docs.set(id, applyCommand(docs.get(id)!, command)),
    notify: (text, kind) => void toasts.push([text, kind]),
    setBusy: (on) => void busy.push(on),
    openPaths,
    ...(opts.confirmWrite ? { confirmWrite: opts.confirmWrite } : {}),
    cropDraft: () => draft,
    clearCropDraft: () => (draft = null),
    io,
  });
  return { docs, toasts, busy, io, openPaths, actions, draft: () => draft };
}

const keys = (s: ReturnType<typeof setup>, id = "d1") => keysOf(s.docs.get(id)!);
// The blank pages' widths tell them apart once copied under new keys.
const widthOf = (p: PageRef) => (p.kind === "blank" ? p.width : null);

describe("page actions on the page targets", () => {
  it("turn the current page alone without a thumbnail selection, the selected ones with", () => {
    const s = setup({ current: 2 });
    s.actions.rotate(90);
    expect(s.docs.get("d1")!.pages.map((p) => p.rotation)).toEqual([0, 0, 90, 0]);
    const t = setup({ thumbs: ["a", "d"], current: 2 });
    t.actions.rotate(-90);
    expect(t.docs.get("d1")!.pages.map((p) => p.rotation)).toEqual([270, 0, 0, 270]);
  });

  it("refuse to delete every page, saying why, and change nothing", () => {
    const s = setup({ thumbs: ["a", "b", "c", "d"] });
    s.actions.del();
    expect(keys(s)).toEqual(["a", "b", "c", "d"]);
    expect(s.docs.get("d1")!.history.undo).toHaveLength(0);
    expect(s.toasts).toEqual([["A PDF needs at least one page. Select fewer pages to delete.", "error"]]);
  });

  it("insert a blank page after the last target, duplicate the targets", () => {
    const s = setup({ thumbs: ["b", "a"] });
    s.actions.blank();
    const pages = s.docs.get("d1")!.pages;
    expect(pages[2]!.kind).toBe("blank");
    expect(pages[2]!.key).not.toMatch(/^[abcd]$/);
    expect(pages.map((p) => p.key).slice(3)).toEqual(["c", "d"]);
    const d = setup({ current: 3 });
    d.actions.duplicate();
    expect(keys(d)).toHaveLength(5);
    expect(keys(d).slice(0, 4)).toEqual(["a", "b", "c", "d"]);
  });

  it.each([
    { name: "one thumbnail reverses the whole document", thumbs: ["b"], order: ["d", "c", "b", "a"] },
    { name: "three reverse among themselves", thumbs: ["a", "b", "d"], order: ["d", "b", "c", "a"] },
  ])("reverse: $name", ({ thumbs, order }) => {
    const s = setup({ thumbs });
    s.actions.reverse();
    expect(keys(s)).toEqual(order);
  });

  it("move pages to where they were dropped", () => {
    const s = setup();
    s.actions.move(new Set(["d"]), 1);
    expect(keys(s)).toEqual(["a", "d", "b", "c"]);
  });

  it.each([
    { scope: "page" as const, thumbs: ["c", "d"], cropped: ["b"] },
    { scope: "selected" as const, thumbs: ["c", "d"], cropped: ["c", "d"] },
    { scope: "selected" as const, thumbs: [], cropped: ["b"] },
    { scope: "all" as const, thumbs: ["c"], cropped: ["a", "b", "c", "d"] },
  ])("crop to the box: $scope with thumbnails $thumbs", ({ scope, thumbs, cropped }) => {
    const rect = { x: 20, y: 30, width: 200, height: 300 };
    const s = setup({ thumbs, draft: { pageKey: "b", rect } });
    s.actions.applyCrop(scope);
    const pages = s.docs.get("d1")!.pages;
    expect(pages.filter((p) => p.crop).map((p) => p.key)).toEqual(cropped);
    expect(pages.find((p) => p.key === cropped[0])!.crop).toEqual(rect);
    expect(s.draft()).toBeNull();
  });

  it("crop nothing without a box; take a crop off the targets", () => {
    const s = setup({ current: 1 });
    s.actions.applyCrop("all");
    expect(s.docs.get("d1")!.history.undo).toHaveLength(0);
    const t = setup({ current: 1, draft: { pageKey: "b", rect: { x: 0, y: 0, width: 100, height: 100 } } });
    t.actions.applyCrop("page");
    t.actions.uncrop();
    expect(t.docs.get("d1")!.pages.some((p) => p.crop)).toBe(false);
    expect(t.docs.get("d1")!.history.undo.map((c) => c.label)).toEqual(["Crop page", "Uncrop page"]);
  });
});

describe("pages to and from files and other documents", () => {
  it.each([
    ["Report.PDF", "Report_pages.pdf"],
    ["notes.pdf", "notes_pages.pdf"],
    ["scan", "scan_pages.pdf"],
    ["a.pdf.pdf", "a.pdf_pages.pdf"],
  ])("offers %s's extracted pages as %s", (title, name) => {
    expect(extractName(title)).toBe(name);
  });

  it("extract the targets to the chosen file, say so and open it", async () => {
    const s = setup({ thumbs: ["b", "c"], io: { askSavePath: vi.fn(async () => "/out/this_pages.pdf") } });
    await s.actions.extract();
    expect(s.io.askSavePath).toHaveBeenCalledWith("this_pages.pdf");
    expect(s.io.exportPages).toHaveBeenCalledWith(s.docs.get("d1"), new Set(["b", "c"]));
    expect(s.io.writeFileBytes).toHaveBeenCalledWith("/out/this_pages.pdf", new Uint8Array([1]));
    expect(s.toasts).toEqual([["Extracted 2 pages", undefined]]);
    expect(s.openPaths).toHaveBeenCalledWith(["/out/this_pages.pdf"]);
    expect(s.busy).toEqual([true, false]);
  });

  it("extracted pages go where the check of a changed open file says, and nowhere when it is cancelled", async () => {
    for (const [answer, written] of [
      ["/out/elsewhere.pdf", "/out/elsewhere.pdf"],
      [null, null],
    ] as const) {
      const confirmWrite = vi.fn(async () => answer);
      const s = setup({ thumbs: ["b"], io: { askSavePath: vi.fn(async () => "/out/open.pdf") }, confirmWrite });
      await s.actions.extract();
      expect(confirmWrite).toHaveBeenCalledWith("/out/open.pdf");
      if (written) {
        expect(s.io.writeFileBytes).toHaveBeenCalledWith(written, new Uint8Array([1]));
        expect(s.openPaths).toHaveBeenCalledWith([written]);
      } else {
        expect(s.io.writeFileBytes).not.toHaveBeenCalled();
        expect(s.io.exportPages).not.toHaveBeenCalled();
      }
    }
  });

  it("extracting pages with unapplied redaction marks warns as Save does, counting the extracted pages' marks", async () => {
    const redact = (id: string) => ({ kind: "redact" as const, id, x: 0, y: 0, width: 10, height: 10, rotation: 0, opacity: 1 });
    const cases: [string, string[], string][] = [
      ["two marks on an extracted page", ["b"], "Extracted 1 page. 2 redaction marks are not applied yet: the content under them is still in the file (Document › Apply redactions)."],
      ["one on each of two", ["b", "c"], "Extracted 2 pages. 3 redaction marks are not applied yet: the content under them is still in the file (Document › Apply redactions)."],
      ["one mark", ["c"], "Extracted 1 page. 1 redaction mark is not applied yet: the content under it is still in the file (Document › Apply redactions)."],
    ];
    for (const [name, thumbs, text] of cases) {
      const s = setup({ thumbs, io: { askSavePath: vi.fn(async () => "/out/x.pdf") } });
      const d1 = s.docs.get("d1")!;
      // Marks on page d, which is never extracted here, don't count.
      s.docs.set("d1", { ...d1, overlays: { b: [redact("r1"), redact("r2")], c: [redact("r3")], d: [redact("r4")] } });
      await s.actions.extract();
      expect(s.toasts, name).toEqual([[text, "error"]]);
    }
  });

  it("report a failed extraction, clear busy, and open nothing; a cancelled dialog does nothing", async () => {
    const s = setup({
      io: {
        askSavePath: vi.fn(async () => "/out/x.pdf"),
        writeFileBytes: vi.fn(async () => {
          throw new Error("/out/x.pdf: Permission denied (os error 13)");
        }),
      },
    });
    await s.actions.extract();
    expect(s.toasts).toEqual([["Couldn't extract: /out/x.pdf: Permission denied (os error 13)", "error"]]);
    expect(s.busy).toEqual([true, false]);
    expect(s.openPaths).not.toHaveBeenCalled();
    const c = setup();
    await c.actions.extract();
    expect(c.io.exportPages).not.toHaveBeenCalled();
    expect(c.busy).toEqual([]);
  });

  it("copy two pages to the end of another document as one step of its own history", async () => {
    const s = setup({ thumbs: ["b", "d"] });
    await s.actions.copyToTab("d2", new Set(["b", "d"]));
    const other = s.docs.get("d2")!;
    expect(other.pages).toHaveLength(3);
    expect(other.pages[0]!.key).toBe("x");
    expect(other.pages.slice(1).map(widthOf)).toEqual([601, 603]);
    expect(other.history.undo.map((c) => c.label)).toEqual(["Insert 2 pages from this.pdf"]);
    expect(s.docs.get("d1")!.history.undo).toHaveLength(0);
    expect(s.toasts).toEqual([["Copied 2 pages to other.pdf", undefined]]);
    expect(s.busy).toEqual([true, false]);
  });

  it("copy to nowhere: not to itself, not to a closed document", async () => {
    const s = setup();
    await s.actions.copyToTab("d1", new Set(["a"]));
    await s.actions.copyToTab("gone", new Set(["a"]));
    expect(s.busy).toEqual([]);
    expect(keys(s)).toEqual(["a", "b", "c", "d"]);
  });

  it("insert every page of another document after the targets", async () => {
    const s = setup({ current: 1 });
    await s.actions.insertFromTab("d2");
    expect(keys(s)[2]).not.toBe("c");
    expect(widthOf(s.docs.get("d1")!.pages[2]!)).toBe(600);
    expect(keys(s).slice(3)).toEqual(["c", "d"]);
    expect(s.docs.get("d1")!.history.undo.map((c) => c.label)).toEqual(["Insert 1 page from other.pdf"]);
  });

  it("insert files chosen in the dialog; a failed load says why and leaves the document", async () => {
    const s = setup({
      io: {
        pickFiles: vi.fn(async () => ["/in/bad.pdf"]),
        loadSourcesFromPaths: vi.fn(async () => {
          throw new Error("Invalid PDF structure.");
        }),
      },
    });
    await s.actions.insertFile();
    expect(s.io.pickFiles).toHaveBeenCalledWith("PDFs and images", ["pdf", "png", "jpg", "jpeg", "webp", "bmp", "gif"]);
    expect(s.toasts).toEqual([["Couldn't insert the file: Invalid PDF structure.", "error"]]);
    expect(keys(s)).toEqual(["a", "b", "c", "d"]);
    expect(s.busy).toEqual([true, false]);
    const none = setup();
    await none.actions.insertFile();
    expect(none.busy).toEqual([]);
  });
});

describe("object actions", () => {
  function objects(over: { selection?: ObjectSelection | null; textEdit?: { pageKey: string; id: string } | null } = {}) {
    let doc = makeDoc([blankPage("p1"), blankPage("p2")], {
      overlays: { p1: [rectObj("r1", 10, 10), rectObj("r2", 40, 40, 20, 10, { locked: true })] },
      textEdits: { p1: [textEdit("t1")] },
    });
    let selection = over.selection ?? null;
    let textSel = over.textEdit ?? null;
    const actions = makeObjectActions({
      doc: () => doc,
      selection: () => selection,
      setSelection: (s) => (selection = s),
      textEditSel: () => textSel,
      setTextEditSel: (s) => (textSel = s),
      currentPageKey: () => "p2",
      exec: (command) => (doc = applyCommand(doc, command)),
    });
    return { actions, doc: () => doc, selection: () => selection, textSel: () => textSel };
  }

  it("paste onto the current page when nothing is selected, and select what was pasted", () => {
    clearClipboard();
    const o = objects({ selection: { pageKey: "p1", ids: ["r1"] } });
    o.actions.copy();
    o.actions.paste();
    expect(pageOverlays(o.doc(), "p1")).toHaveLength(3);
    o.actions.paste("p2");
    expect(pageOverlays(o.doc(), "p2")).toHaveLength(1);
    expect(o.selection()).toEqual({ pageKey: "p2", ids: [pageOverlays(o.doc(), "p2")[0]!.id] });
    const none = objects();
    none.actions.paste();
    expect(pageOverlays(none.doc(), "p2")).toHaveLength(1);
    clearClipboard();
  });

  it("delete a selected retyped run first, else the unlocked selected objects, and report it", () => {
    const t = objects({ textEdit: { pageKey: "p1", id: "t1" }, selection: { pageKey: "p1", ids: ["r1"] } });
    expect(t.actions.deleteSelection()).toBe(true);
    expect(pageTextEdits(t.doc(), "p1")).toEqual([]);
    expect(pageOverlays(t.doc(), "p1")).toHaveLength(2);
    expect(t.textSel()).toBeNull();

    const o = objects({ selection: { pageKey: "p1", ids: ["r1", "r2"] } });
    expect(o.actions.deleteSelection()).toBe(true);
    expect(pageOverlays(o.doc(), "p1").map((x) => x.id)).toEqual(["r2"]);
    expect(o.selection()).toBeNull();

    const locked = objects({ selection: { pageKey: "p1", ids: ["r2"] } });
    expect(locked.actions.deleteSelection()).toBe(true);
    expect(locked.doc().history.undo).toHaveLength(0);
    expect(objects().actions.deleteSelection()).toBe(false);
  });
});
