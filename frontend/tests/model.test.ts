import { describe, expect, it, vi } from "vitest";
import { makeId } from "../src/model/ids";
import type { Doc, PageRef, Source } from "../src/model/model";
import { displaySize, normalizeRotation, pageBox, PasswordRequiredError } from "../src/model/model";

describe("normalizeRotation", () => {
  it.each([
    [0, 0],
    [90, 90],
    [-90, 270],
    [450, 90],
    [45, 90],
    [-45, 0],
    [135, 180],
    [-135, 270],
    [225, 270],
    [360, 0],
    [-360, 0],
    [719, 0],
    [-810, 270],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
  ])("%d -> %d", (input, expected) => {
    expect(normalizeRotation(input)).toBe(expected);
  });
});

function docWith(sources: Partial<Source>[], pages: PageRef[]): Doc {
  return {
    id: "doc-1",
    title: "t.pdf",
    sources: Object.fromEntries(sources.map((s) => [s.id!, s as Source])),
    pages,
    overlays: {},
    textEdits: {},
    formValues: {},
    history: { undo: [], redo: [] },
    dirty: false,
    savedTop: null,
    neverSaved: false,
  };
}

describe("pageBox and displaySize", () => {
  const doc = docWith(
    [
      {
        id: "src-a",
        sizes: [
          { width: 595, height: 842, rotate: 0 },
          { width: 400, height: 300, rotate: 90 },
        ],
      },
    ],
    [],
  );
  const src = (srcIndex: number, rotation: 0 | 90 | 180 | 270, extra: Partial<PageRef> = {}): PageRef =>
    ({ kind: "src", key: "pg-x", srcId: "src-a", srcIndex, rotation, ...extra }) as PageRef;

  const cases: {
    name: string;
    page: PageRef;
    box: [number, number, number];
    shown: [number, number];
  }[] = [
    { name: "plain source page", page: src(0, 0), box: [595, 842, 0], shown: [595, 842] },
    { name: "user rotation swaps shown size", page: src(0, 90), box: [595, 842, 90], shown: [842, 595] },
    { name: "own rotation adds to user rotation", page: src(1, 270), box: [400, 300, 0], shown: [400, 300] },
    { name: "own rotation alone", page: src(1, 0), box: [400, 300, 90], shown: [300, 400] },
    { name: "index beyond the sizes", page: src(5, 90), box: [612, 792, 0], shown: [612, 792] },
    {
      name: "missing source",
      page: { kind: "src", key: "k", srcId: "src-gone", srcIndex: 0, rotation: 180 },
      box: [612, 792, 0],
      shown: [612, 792],
    },
    {
      name: "blank page",
      page: { kind: "blank", key: "k", width: 842, height: 595, rotation: 180 },
      box: [842, 595, 180],
      shown: [842, 595],
    },
    {
      name: "cropped page rotated by 90 shows the crop's height as width",
      page: src(0, 90, { crop: { x: 10, y: 20, width: 200, height: 100 } }),
      box: [595, 842, 90],
      shown: [100, 200],
    },
    {
      name: "cropped blank page",
      page: { kind: "blank", key: "k", width: 500, height: 500, rotation: 0, crop: { x: 0, y: 0, width: 50, height: 70 } },
      box: [500, 500, 0],
      shown: [50, 70],
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const box = pageBox(doc, c.page);
      expect([box.width, box.height, box.rotation]).toEqual(c.box);
      const shown = displaySize(doc, c.page);
      expect([shown.width, shown.height, shown.rotation]).toEqual([...c.shown, c.box[2]]);
    });
  }
});

describe("makeId", () => {
  it("gives prefix, base-36 time and a counter that separates the same millisecond", () => {
    vi.useFakeTimers();
    try {
      vi.setSystemTime(1_700_000_000_000);
      const a = makeId("doc");
      const b = makeId("pg");
      const time = (1_700_000_000_000).toString(36);
      const [pa, ta, ca] = a.split("-");
      const [pb, tb, cb] = b.split("-");
      expect([pa, ta, pb, tb]).toEqual(["doc", time, "pg", time]);
      expect(parseInt(cb, 36)).toBe(parseInt(ca, 36) + 1);
      expect(ca).toMatch(/^[0-9a-z]+$/);
    } finally {
      vi.useRealTimers();
    }
  });

  it("never repeats", () => {
    const ids = new Set(Array.from({ length: 1000 }, () => makeId("ov")));
    expect(ids.size).toBe(1000);
  });
});

it("PasswordRequiredError names the file", () => {
  const err = new PasswordRequiredError("bank.pdf");
  expect(err).toBeInstanceOf(Error);
  expect(err.name).toBe("PasswordRequiredError");
  expect(err.message).toBe("bank.pdf is password-protected and wasn't opened.");
});
