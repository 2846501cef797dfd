import { beforeEach, describe, expect, it } from "vitest";

import type { Doc } from "../src/model/model";
import type { OverlayObject } from "../src/model/records";
import { pageOverlays } from "../src/model/editCommands";
import {
  alignCommand,
  clearClipboard,
  copySelection,
  cutSelectionCommand,
  distributeCommand,
  duplicateSelectionCommand,
  hasClipboard,
  nudgeCommand,
  pasteCommand,
  selectedObjectsOf,
  toggleLockCommand,
  zOrderCommand,
  type AlignEdge,
  type ObjectSelection,
  type ZOrder,
} from "../src/model/objectSelection";
import { blankPage, deepFreeze, makeDoc } from "./support/docs";
import { rectObj } from "./support/objects";

const sel = (pageKey: string, ...ids: string[]): ObjectSelection => ({ pageKey, ids });
const pos = (o: OverlayObject | undefined) => (o ? [Math.round(o.x * 1000) / 1000, Math.round(o.y * 1000) / 1000] : null);

function doc(objs: OverlayObject[], pages = [blankPage("A"), blankPage("B", 300, 200)]): Doc {
  return deepFreeze(makeDoc(pages, { overlays: { A: objs } }));
}

beforeEach(() => clearClipboard());

describe("clipboard, paste and duplicate", () => {
  const a = rectObj("a", 100, 100);
  const locked = rectObj("L", 300, 300, 20, 10, { locked: true });

  it("copy leaves an empty selection's clipboard alone", () => {
    const d = doc([a]);
    expect(copySelection(d, sel("A", "a"))).toBe(1);
    expect(copySelection(d, sel("A", "zz"))).toBe(0);
    expect(copySelection(d, null)).toBe(0);
    expect(hasClipboard()).toBe(true);
    expect(pasteCommand(d, "A")).not.toBeNull();
  });

  const cases: { name: string; target: string; times: number; from: OverlayObject; expected: number[][] }[] = [
    { name: "same page steps by 10 each time", target: "A", times: 3, from: a, expected: [[110, 110], [120, 120], [130, 130]] },
    { name: "another page keeps the coordinates", target: "B", times: 3, from: a, expected: [[100, 100], [100, 100], [100, 100]] },
    // Page B is 300 x 200: the centre is held on the page.
    { name: "a smaller page clamps the centre onto it", target: "B", times: 1, from: rectObj("far", 500, 700), expected: [[290, 195]] },
  ];
  it.each(cases)("paste: $name", ({ target, times, from, expected }) => {
    let d = doc([from]);
    copySelection(d, sel("A", from.id));
    const got: number[][] = [];
    for (let i = 0; i < times; i++) {
      const r = pasteCommand(d, target)!;
      expect(r.cmd.label).toBe("Paste");
      d = deepFreeze(r.cmd.apply(d));
      const o = pageOverlays(d, target).find((x) => x.id === r.ids[0]);
      got.push(pos(o)!);
    }
    expect(got).toEqual(expected);
  });

  it("paste gives unlocked copies with new ids, labelled by count; nothing to paste gives null", () => {
    const d = doc([a, locked]);
    expect(pasteCommand(d, "A")).toBeNull();
    copySelection(d, sel("A", "a", "L"));
    expect(pasteCommand(d, "nope")).toBeNull();
    const r = pasteCommand(d, "B")!;
    expect(r.cmd.label).toBe("Paste 2 objects");
    const pasted = pageOverlays(r.cmd.apply(d), "B");
    expect(pasted.map((o) => o.locked)).toEqual([false, false]);
    expect(r.ids).toEqual(pasted.map((o) => o.id));
    expect(r.ids.some((id) => id === "a" || id === "L")).toBe(false);
  });

  it("cut copies everything and removes only the unlocked objects", () => {
    const d = doc([a, locked]);
    const cmd = cutSelectionCommand(d, sel("A", "a", "L"))!;
    expect(cmd.label).toBe("Cut");
    expect(pageOverlays(cmd.apply(d), "A").map((o) => o.id)).toEqual(["L"]);
    expect(pageOverlays(pasteCommand(d, "B")!.cmd.apply(d), "B")).toHaveLength(2);
    expect(cutSelectionCommand(d, sel("A"))).toBeNull();
  });

  it("duplicate copies by (10, 10) on top, never clamped, and copying resets the paste counter", () => {
    const d = doc([rectObj("edge", 605, 785), locked]);
    const r = duplicateSelectionCommand(d, sel("A", "edge", "L"))!;
    expect(r.cmd.label).toBe("Duplicate");
    const after = pageOverlays(r.cmd.apply(d), "A");
    expect(after.slice(2).map(pos)).toEqual([[615, 795], [310, 310]]);
    expect(after.slice(2).every((o) => o.locked === false)).toBe(true);
    expect(duplicateSelectionCommand(d, null)).toBeNull();

    const e = doc([a]);
    copySelection(e, sel("A", "a"));
    pasteCommand(e, "A");
    pasteCommand(e, "A");
    copySelection(e, sel("A", "a"));
    const again = pasteCommand(e, "A")!;
    expect(pos(pageOverlays(again.cmd.apply(e), "A").at(-1))).toEqual([110, 110]);
  });
});

describe("nudge", () => {
  it("moves on screen as shown, on an upright and a turned page, and merges a run", () => {
    const pages = [blankPage("A"), blankPage("R", 612, 792, 90)];
    const d = deepFreeze(makeDoc(pages, { overlays: { A: [rectObj("a", 10, 10)], R: [rectObj("r", 10, 10)] } }));
    const up = nudgeCommand(d, sel("A", "a"), 1, 0)!;
    expect(up.label).toBe("Nudge");
    expect(up.mergeKey).toBe("nudge:a");
    expect(pos(pageOverlays(up.apply(d), "A")[0])).toEqual([11, 10]);
    // Turned clockwise by 90: right on screen is up the unturned page (y falls).
    expect(pos(pageOverlays(nudgeCommand(d, sel("R", "r"), 10, 0)!.apply(d), "R")[0])).toEqual([10, 0]);
  });

  it("leaves locked objects and gives null when only locked ones are selected", () => {
    const d = doc([rectObj("a", 0, 0, 20, 10, { locked: true }), rectObj("b", 0, 0)]);
    expect(nudgeCommand(d, sel("A", "a"), 1, 1)).toBeNull();
    const cmd = nudgeCommand(d, sel("A", "a", "b"), 1, 1)!;
    expect(cmd.mergeKey).toBe("nudge:a,b");
    expect(pageOverlays(cmd.apply(d), "A").map(pos)).toEqual([[0, 0], [1, 1]]);
  });
});

describe("align and distribute", () => {
  const a = rectObj("a", 10, 10, 20, 10);
  const b = rectObj("b", 100, 50, 40, 30);
  const alignCases: { edge: AlignEdge; ids: string[]; expected: (number[] | null)[] }[] = [
    { edge: "left", ids: ["a", "b"], expected: [[10, 10], [10, 50]] },
    { edge: "right", ids: ["a", "b"], expected: [[120, 10], [100, 50]] },
    { edge: "center", ids: ["a", "b"], expected: [[65, 10], [55, 50]] },
    { edge: "top", ids: ["a", "b"], expected: [[10, 10], [100, 10]] },
    { edge: "bottom", ids: ["a", "b"], expected: [[10, 70], [100, 50]] },
    { edge: "middle", ids: ["a", "b"], expected: [[10, 40], [100, 30]] },
    // One object aligns to the page (612 x 792).
    { edge: "right", ids: ["a"], expected: [[592, 10], [100, 50]] },
    { edge: "middle", ids: ["b"], expected: [[10, 10], [100, 381]] },
  ];
  it.each(alignCases)("align $edge of $ids", ({ edge, ids, expected }) => {
    const d = doc([a, b]);
    const cmd = alignCommand(d, sel("A", ...ids), edge)!;
    expect(cmd.label).toBe(`Align ${edge}`);
    expect(cmd.mergeKey).toBeUndefined();
    expect(pageOverlays(cmd.apply(d), "A").map(pos)).toEqual(expected);
  });

  it("aligns turned objects by their shown bounds, and skips locked ones", () => {
    // A 20 x 10 box turned 90 degrees shows as 10 x 20 around the same centre.
    const turned = rectObj("t", 100, 100, 20, 10, { rotation: 90 });
    const d = doc([turned, rectObj("k", 0, 0, 20, 10, { locked: true })]);
    expect(pos(pageOverlays(alignCommand(d, sel("A", "t", "k"), "left")!.apply(d), "A")[0])).toEqual([-5, 100]);
    expect(alignCommand(doc([rectObj("k", 0, 0, 20, 10, { locked: true })]), sel("A", "k"), "left")).toBeNull();
  });

  it("distributes three or more evenly between the outer ones", () => {
    const objs = [rectObj("a", 0, 0, 10, 10), rectObj("c", 90, 0, 10, 10), rectObj("b", 20, 0, 30, 10)];
    const d = doc(objs);
    const h = distributeCommand(d, sel("A", "a", "b", "c"), "h")!;
    expect(h.label).toBe("Distribute");
    // Span 100, extents 50: gaps of 25.
    expect(pageOverlays(h.apply(d), "A").map(pos)).toEqual([[0, 0], [90, 0], [35, 0]]);
    const v = doc([rectObj("a", 0, 0, 10, 10), rectObj("b", 0, 15, 10, 10), rectObj("c", 0, 60, 10, 10)]);
    expect(pageOverlays(distributeCommand(v, sel("A", "a", "b", "c"), "v")!.apply(v), "A").map(pos)).toEqual([
      [0, 0],
      [0, 30],
      [0, 60],
    ]);
    expect(distributeCommand(d, sel("A", "a", "b"), "h")).toBeNull();
  });
});

describe("stacking order", () => {
  const list = ["u1", "s1", "s2", "u2", "s3"].map((id) => rectObj(id, 0, 0));
  const cases: { order: ZOrder; ids: string[]; expected: string[] | null; label?: string }[] = [
    { order: "front", ids: ["s1", "s2"], expected: ["u1", "u2", "s3", "s1", "s2"], label: "Bring to front" },
    { order: "back", ids: ["s2", "s3"], expected: ["s2", "s3", "u1", "s1", "u2"], label: "Send to back" },
    { order: "forward", ids: ["s1", "s2"], expected: ["u1", "u2", "s1", "s2", "s3"], label: "Bring forward" },
    { order: "backward", ids: ["s2", "s3"], expected: ["u1", "s2", "s1", "s3", "u2"], label: "Send backward" },
    { order: "forward", ids: ["s3"], expected: null },
    { order: "backward", ids: ["u1"], expected: null },
    { order: "front", ids: ["s3"], expected: null },
    { order: "back", ids: ["u1"], expected: null },
    { order: "front", ids: ["gone"], expected: null },
  ];
  it.each(cases)("$order of $ids", ({ order, ids, expected, label }) => {
    const d = doc(list);
    const cmd = zOrderCommand(d, sel("A", ...ids), order);
    if (expected === null) return expect(cmd).toBeNull();
    expect(cmd!.label).toBe(label);
    expect(pageOverlays(cmd!.apply(d), "A").map((o) => o.id)).toEqual(expected);
  });

  it("moves locked objects like any other", () => {
    const d = doc([rectObj("k", 0, 0, 20, 10, { locked: true }), rectObj("u", 0, 0)]);
    expect(pageOverlays(zOrderCommand(d, sel("A", "k"), "front")!.apply(d), "A").map((o) => o.id)).toEqual(["u", "k"]);
  });
});

describe("lock", () => {
  const cases: { name: string; locks: boolean[]; label: string; after: boolean[] }[] = [
    { name: "a mix locks all", locks: [true, false], label: "Lock", after: [true, true] },
    { name: "none locked locks all", locks: [false, false], label: "Lock", after: [true, true] },
    { name: "all locked unlocks all", locks: [true, true], label: "Unlock", after: [false, false] },
  ];
  it.each(cases)("$name", ({ locks, label, after }) => {
    const d = doc(locks.map((l, i) => rectObj(`o${i}`, 0, 0, 20, 10, { locked: l })));
    const cmd = toggleLockCommand(d, sel("A", "o0", "o1"))!;
    expect(cmd.label).toBe(label);
    expect(pageOverlays(cmd.apply(d), "A").map((o) => !!o.locked)).toEqual(after);
  });

  it("gives null with nothing selected", () => {
    expect(toggleLockCommand(doc([rectObj("a", 0, 0)]), sel("A", "b"))).toBeNull();
    expect(selectedObjectsOf(doc([rectObj("a", 0, 0)]), null)).toEqual([]);
  });
});
