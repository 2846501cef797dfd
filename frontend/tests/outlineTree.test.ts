import { describe, expect, it } from "vitest";

import { initiallyOpen, outlineTarget, type OutlineItem } from "../src/model/outlineTree";

const kids = (n: number): OutlineItem[] => Array.from({ length: n }, (_, i) => ({ title: `c${i}` }));

describe("the outline's initially-open rule", () => {
  it.each([
    { name: "a top-level item with children", item: { items: kids(3) }, level: 0, open: true },
    { name: "a top-level item with 12 children", item: { items: kids(12) }, level: 0, open: true },
    { name: "a top-level item with 13 children", item: { items: kids(13) }, level: 0, open: false },
    { name: "a top-level item stored closed", item: { items: kids(2), count: -2 }, level: 0, open: false },
    { name: "a top-level item stored open", item: { items: kids(2), count: 2 }, level: 0, open: true },
    { name: "a deeper item without a count", item: { items: kids(2) }, level: 1, open: false },
    { name: "a deeper item stored open", item: { items: kids(2), count: 2 }, level: 2, open: true },
    { name: "a deeper item stored closed", item: { items: kids(2), count: -2 }, level: 1, open: false },
    { name: "an item without children", item: { count: 3 }, level: 0, open: false },
  ])("$name: open $open", ({ item, level, open }) => {
    expect(initiallyOpen(item, level)).toBe(open);
  });

  it("leads to a destination first, else to an address, else nowhere", () => {
    expect(outlineTarget({ dest: "chap1", url: "https://x.test" })).toEqual({ dest: "chap1" });
    expect(outlineTarget({ dest: null, url: "https://x.test" })).toEqual({ url: "https://x.test" });
    expect(outlineTarget({ dest: null, url: null, items: kids(1) })).toBeNull();
  });
});
