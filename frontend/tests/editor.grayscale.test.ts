// Grayscale of a document's sources: each source once, the converted one in
// its place with its id and password, and a reply of other pages refused.
import { beforeEach, describe, expect, it, vi } from "vitest";

const calls: Uint8Array[] = [];
let replyPages: Record<string, number> = {};
vi.mock("../src/core/host", () => ({
  grayscalePdf: async (bytes: Uint8Array) => {
    calls.push(bytes);
    return new Uint8Array([1, 2, 3]);
  },
}));
vi.mock("../src/core/loader", () => ({
  plainSourceBytes: async (s: { bytes: Uint8Array }) => s.bytes,
  loadSource: async (_bytes: Uint8Array, name: string, path?: string) => ({
    id: `new-${name}`,
    name,
    path,
    bytes: new Uint8Array([1, 2, 3]),
    pdf: { destroy: async () => {} },
    pageCount: replyPages[name] ?? 0,
    sizes: [],
    hasForms: false,
  }),
}));

import { grayscaleCommand, sourcesToConvert } from "../src/editor/dialogs/grayscale";
import { canWriteRecovery } from "../src/core/saving/recoveryClient";
import type { Doc, PageRef } from "../src/model/model";
import { blankPage, fakeSource, makeDoc } from "./support/docs";

const src = (id: string, srcIndex: number): PageRef => ({ kind: "src", key: `${id}-${srcIndex}`, srcId: id, srcIndex, rotation: 0 });

function twoSourceDoc(): Doc {
  const a = { ...fakeSource("a", [[100, 100], [100, 100]]), password: "pw", path: "/files/a.pdf" };
  const b = fakeSource("b", [[100, 100]]);
  return makeDoc([src("a", 0), blankPage("blank"), src("b", 0), src("a", 1)], { sources: { a, b } });
}

describe("grayscale", () => {
  beforeEach(() => {
    calls.length = 0;
  });

  it("converts each source once, in order of first use, and keeps its id and password", async () => {
    const doc = twoSourceDoc();
    expect(sourcesToConvert(doc)).toEqual(["a", "b"]);
    const seen: [number, number][] = [];
    replyPages = { "a.pdf": 2, "b.pdf": 1 };
    const built = (await grayscaleCommand(doc, (p) => seen.push([p.done, p.total])))!;
    expect(calls).toHaveLength(2);
    expect(seen).toEqual([
      [0, 2],
      [1, 2],
      [2, 2],
    ]);
    expect(built.label).toBe("Convert to grayscale");
    const next = built.apply(doc);
    expect(next.sources.a).toMatchObject({ id: "a", name: "a.pdf", path: "/files/a.pdf", password: "pw" });
    expect(next.sources.a).not.toBe(doc.sources.a);
    // Still protected: no snapshot of its content on disk.
    expect(canWriteRecovery(next)).toBe(false);
    expect(built.revert(next).sources.a).toBe(doc.sources.a);
  });

  it("refuses a reply whose page count differs, changing nothing", async () => {
    replyPages = { "a.pdf": 3, "b.pdf": 1 };
    await expect(grayscaleCommand(twoSourceDoc(), () => {})).rejects.toThrow('The converted "a.pdf" has 3 pages instead of 2.');
  });

  it("has nothing to convert in a document of blank pages", async () => {
    const doc = makeDoc([blankPage("x"), blankPage("y")]);
    expect(await grayscaleCommand(doc, () => {})).toBeNull();
    expect(calls).toHaveLength(0);
  });
});
