import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { commentAuthor, commentsOf, newComment } from "../src/model/comments";
import type { MarkupObject, NoteObject } from "../src/model/records";
import {
  builtInStamps,
  customStampsKey,
  initialsStamp,
  loadCustomStamps,
  sameStamp,
  saveCustomStamps,
  stampInitials,
  withCustomStamp,
} from "../src/editor/panels/stampSet";
import { blankPage, countedPages, makeDoc } from "./support/docs";
import { MemoryStorage } from "./support/memoryStorage";

const note = (id: string, x: number, y: number): NoteObject => ({
  kind: "note", id, x, y, width: 18, height: 18, rotation: 0, opacity: 1, color: "#ffd54f", comment: newComment("", 1),
});
const markup = (id: string, y: number, withComment: boolean): MarkupObject => ({
  kind: "markup", id, style: "highlight", x: 10, y, width: 50, height: 10, rotation: 0, opacity: 0.4, color: "#ffe600",
  rects: [{ x: 0, y: 0, width: 50, height: 10 }], text: "quoted", ...(withComment ? { comment: newComment("Ann", 2) } : {}),
});

describe("commentsOf", () => {
  it("lists notes and commented markups by page, then top to bottom, then left to right", () => {
    const doc = makeDoc([blankPage("p1"), blankPage("p2")], {
      overlays: {
        p2: [note("right", 300, 100), markup("bare", 50, false), note("left", 20, 100), markup("said", 400, true)],
        p1: [note("low", 10, 700)],
        // A page no longer in the document keeps its objects for undo, and lists none.
        gone: [note("old", 0, 0)],
      },
    });
    expect(commentsOf(doc).map((e) => [e.pageIndex, e.obj.id])).toEqual([
      [0, "low"],
      [1, "left"],
      [1, "right"],
      [1, "said"],
    ]);
  });

  it("answers a long document from its pages with objects, reading no other page", () => {
    const { pages, reads } = countedPages(100_000);
    const bare = { p7: [markup("bare", 5, false)] };
    expect(commentsOf(makeDoc(pages, { overlays: bare }))).toEqual([]);
    expect(reads()).toBe(0);
    const late = makeDoc(pages, { overlays: { ...bare, p99998: [note("late", 1, 1)] } });
    expect(commentsOf(late).map((e) => [e.pageIndex, e.obj.id])).toEqual([[99998, "late"]]);
  });

  it("starts a comment empty, by the author, now; an empty author shows as You", () => {
    expect(newComment("Ann", 42)).toEqual({ text: "", author: "Ann", time: 42 });
    expect(commentAuthor(newComment(""))).toBe("You");
    expect(commentAuthor(newComment("Ann"))).toBe("Ann");
  });
});

describe("stamps", () => {
  let storage: MemoryStorage;
  beforeEach(() => {
    storage = new MemoryStorage();
    vi.stubGlobal("localStorage", storage);
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    { name: "Ann Marie de la Cruz", want: "AMDL" },
    { name: "  ann   lee ", want: "AL" },
    { name: "émile zola", want: "ÉZ" },
    { name: "", want: "" },
    { name: "   ", want: "" },
  ])("initials of $name", ({ name, want }) => {
    expect(stampInitials(name)).toBe(want);
    expect(initialsStamp(name)).toEqual(want === "" ? null : { label: want, color: "#1565c0" });
  });

  it("keeps the built-in set in its order, SIGNED with the date below", () => {
    expect(builtInStamps.map((s) => s.label)).toEqual([
      "APPROVED", "REJECTED", "DRAFT", "CONFIDENTIAL", "FINAL", "PAID", "RECEIVED", "VOID", "SIGNED",
    ]);
    expect(builtInStamps.at(-1)).toEqual({ label: "SIGNED", sub: "{date}", color: "#1565c0" });
  });

  it("saves a custom stamp upper-cased once per colour, the newest last", () => {
    let list = withCustomStamp([], "  reviewed ", "#6a1b9a")!.list;
    list = withCustomStamp(list, "ok", "#2e7d32")!.list;
    list = withCustomStamp(list, "Reviewed", "#6a1b9a")!.list;
    expect(list).toEqual([{ label: "OK", color: "#2e7d32" }, { label: "REVIEWED", color: "#6a1b9a" }]);
    list = withCustomStamp(list, "reviewed", "#c62828")!.list;
    expect(list.map((s) => `${s.label} ${s.color}`)).toEqual(["OK #2e7d32", "REVIEWED #6a1b9a", "REVIEWED #c62828"]);
    expect(withCustomStamp(list, "   ", "#c62828")).toBeNull();

    saveCustomStamps(list);
    expect(loadCustomStamps()).toEqual(list);
  });

  it("reads only well-formed stored stamps, and nothing from junk or a broken storage", () => {
    storage.setItem(customStampsKey, JSON.stringify([{ label: "A", color: "#111111" }, { label: 3, color: "#111111" }, null, "B", { label: "C" }]));
    expect(loadCustomStamps()).toEqual([{ label: "A", color: "#111111" }]);
    storage.setItem(customStampsKey, "{not json");
    expect(loadCustomStamps()).toEqual([]);
    storage.setItem(customStampsKey, JSON.stringify({ label: "A", color: "#111111" }));
    expect(loadCustomStamps()).toEqual([]);
    storage.broken = true;
    expect(loadCustomStamps()).toEqual([]);
    expect(() => saveCustomStamps([{ label: "A", color: "#111111" }])).not.toThrow();
  });

  it("compares stamps by label, second line (missing is empty) and colour", () => {
    expect(sameStamp({ label: "A", color: "#1" }, { label: "A", sub: "", color: "#1" })).toBe(true);
    expect(sameStamp({ label: "A", color: "#1" }, { label: "A", sub: "{date}", color: "#1" })).toBe(false);
    expect(sameStamp({ label: "A", color: "#1" }, { label: "A", color: "#2" })).toBe(false);
  });
});
