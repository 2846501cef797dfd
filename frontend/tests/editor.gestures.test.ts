// The arithmetic of the page's object gestures: a resize keeps the edge or
// corner opposite its handle where it was under every page and object
// rotation, snapping takes the closest pair under the threshold in a fixed
// order, the rotation handle snaps, and a marquee takes what it touches.
import { describe, expect, it } from "vitest";

import { displayBounds, geometryOf, pageToDisplay, rotateVector, type PageGeometry, type Point } from "../src/model/geometry";
import {
  boxHandles,
  commentPopupPlace,
  handlesOf,
  keepsRatio,
  marqueeSelection,
  pointerAngle,
  resizeObject,
  rotationFor,
  snapAngle,
  snapAxis,
  snapMove,
  snapTargets,
  textToolbarPlace,
  type ResizeHandle,
} from "../src/model/objectGestures";
import type { OverlayObject } from "../src/model/records";
import { rectObj, textObj } from "./support/objects";

const rotations = [0, 90, 180, 270] as const;

function page(R: 0 | 90 | 180 | 270): PageGeometry {
  return geometryOf(600, 800, R);
}

// A point of the object's own frame (from its centre) as it shows on the page.
function shown(g: PageGeometry, o: OverlayObject, lx: number, ly: number): Point {
  const v = rotateVector(lx, ly, o.rotation || 0);
  return pageToDisplay(g, o.x + o.width / 2 + v.x, o.y + o.height / 2 + v.y);
}

const sign = (h: string, pos: string, neg: string) => (h.includes(pos) ? 1 : h.includes(neg) ? -1 : 0);

describe("resizing by a handle", () => {
  const drag = { x: 17, y: -9 };
  for (const R of rotations) {
    for (const rotation of [0, 30, 90]) {
      it(`keeps the opposite side still and follows the pointer (page ${R}°, object ${rotation}°)`, () => {
        const g = page(R);
        const o = rectObj("r", 100, 200, 80, 50, { rotation });
        for (const h of boxHandles) {
          const out = resizeObject(o, h, drag.x, drag.y, R, false);
          const sx = sign(h, "e", "w");
          const sy = sign(h, "s", "n");
          const before = shown(g, o, (-sx * o.width) / 2, (-sy * o.height) / 2);
          const after = shown(g, out, (-sx * out.width) / 2, (-sy * out.height) / 2);
          expect(after.x, h).toBeCloseTo(before.x, 9);
          expect(after.y, h).toBeCloseTo(before.y, 9);
          // The drag along the object's own axes, as the page shows them.
          const ax = rotateVector(1, 0, R + rotation);
          const ay = rotateVector(0, 1, R + rotation);
          const along = drag.x * ax.x + drag.y * ax.y;
          const down = drag.x * ay.x + drag.y * ay.y;
          expect(out.width, h).toBeCloseTo(o.width + sx * along, 9);
          expect(out.height, h).toBeCloseTo(o.height + sy * down, 9);
        }
      });
    }
  }

  it.each([
    ["w", 500, 0, "rect", 4],
    ["e", -500, 0, "rect", 4],
    ["n", 0, 500, "rect", 4],
    ["w", 500, 0, "text", 16],
    ["e", -500, 0, "text", 16],
  ] as const)("stops at the smallest size on the dragged side (%s by %d,%d, %s)", (h, dx, dy, kind, m) => {
    const g = page(0);
    const o = kind === "text" ? textObj("t", { x: 100, y: 200, width: 80, height: 30 }) : rectObj("r", 100, 200, 80, 50);
    const out = resizeObject(o, h, dx, dy, 0, false);
    const side = h === "n" ? out.height : out.width;
    expect(side).toBeCloseTo(m, 9);
    // The far side stays: a shrink past the minimum never drags the box along.
    const sx = sign(h, "e", "w");
    const sy = sign(h, "s", "n");
    const fixedBefore = shown(g, o, (-sx * o.width) / 2, (-sy * o.height) / 2);
    const fixedAfter = shown(g, out, (-sx * out.width) / 2, (-sy * out.height) / 2);
    expect(fixedAfter.x).toBeCloseTo(fixedBefore.x, 9);
    expect(fixedAfter.y).toBeCloseTo(fixedBefore.y, 9);
  });

  it("keeps the proportions on a corner with keepRatio, never on an edge", () => {
    for (const R of rotations) {
      const o = rectObj("r", 100, 200, 80, 40, { rotation: 15 });
      for (const h of ["nw", "ne", "se", "sw"] as ResizeHandle[]) {
        const out = resizeObject(o, h, 30, 5, R, true);
        expect(out.width / out.height, `${h} ${R}`).toBeCloseTo(2, 9);
      }
      const edge = resizeObject(o, "e", 30, 5, R, true);
      expect(edge.height).toBe(40);
    }
    // The larger growth wins: a mostly sideways drag widens, and the height follows.
    const out = resizeObject(rectObj("r", 0, 0, 80, 40), "se", 40, 0, 0, true);
    expect([out.width, out.height]).toEqual([120, 60]);
  });

  it("knows which objects keep their proportions and which handles they get", () => {
    const mark = (mark: string) => ({ ...rectObj("m", 0, 0), kind: "mark", mark, color: "#000", strokeWidth: 1 }) as OverlayObject;
    expect([mark("check"), mark("checkbox"), mark("line"), mark("circle")].map(keepsRatio)).toEqual([true, true, false, false]);
    expect(keepsRatio({ ...rectObj("i", 0, 0), kind: "image" } as OverlayObject)).toBe(true);
    expect(keepsRatio(rectObj("r", 0, 0))).toBe(false);
    expect(handlesOf(textObj("t"))).toEqual(["e", "w"]);
    expect(handlesOf(rectObj("r", 0, 0))).toHaveLength(8);
  });
});

describe("snapping a move", () => {
  const targets = [0, 300, 600];

  it("pulls the closest pair strictly under the threshold and sets the guide at the target", () => {
    // The group's centre (125) plus 172 lands 3 short of the page middle.
    expect(snapAxis(100, 150, 172, targets, 6)).toEqual({ delta: 175, guide: 300 });
    // Exactly the threshold away is not close enough.
    expect(snapAxis(100, 150, 169, targets, 6)).toEqual({ delta: 169, guide: null });
  });

  it("compares candidates in the order low edge, centre, high edge; the first of equals wins", () => {
    // Low edge 2 from 300 and high edge 2 from 400: the low edge is tried first.
    expect(snapAxis(298, 398, 0, [300, 400], 6)).toEqual({ delta: 2, guide: 300 });
    // A later, closer pair still wins.
    expect(snapAxis(297, 399, 0, [300, 400], 6)).toEqual({ delta: 1, guide: 400 });
  });

  it("snaps each axis on its own to the page and to other objects' edges and centres", () => {
    const g = page(0);
    const other = rectObj("o", 400, 100, 40, 20);
    const t = snapTargets(g, [other]);
    expect(t.xs).toEqual([0, 300, 600, 400, 420, 440]);
    expect(t.ys).toEqual([0, 400, 800, 100, 110, 120]);
    const group = displayBounds(g, rectObj("m", 10, 500, 30, 30));
    const s = snapMove(group, 408, 0.5, t, 6);
    // x: the group's low edge (10 + 408) lands 2 short of the other's centre.
    expect(s.guideX).toBe(420);
    expect(s.dx).toBeCloseTo(410, 9);
    // y: nothing within reach of 500.5..530.5, so no guide and the delta as given.
    expect(s).toMatchObject({ dy: 0.5, guideY: null });
  });

  it("reads targets in display units on a turned page", () => {
    const g = page(90);
    const t = snapTargets(g, [rectObj("o", 0, 0, 40, 20)]);
    // Shown 800 wide and 600 high; the object sits at the top right.
    expect(t.xs.slice(0, 3)).toEqual([0, 400, 800]);
    expect(t.xs.slice(3)).toEqual([780, 790, 800]);
    expect(t.ys.slice(3)).toEqual([0, 20, 40]);
  });
});

describe("rotating by the handle", () => {
  it("measures the pointer's angle from straight up, clockwise", () => {
    expect(pointerAngle(0, 0, 0, -10)).toBeCloseTo(0, 9);
    expect(pointerAngle(0, 0, 10, 0)).toBeCloseTo(90, 9);
    expect(pointerAngle(0, 0, 0, 10)).toBeCloseTo(180, 9);
    expect(pointerAngle(0, 0, -10, 0)).toBeCloseTo(270, 9);
  });

  it.each([
    [88, false, 90],
    [92.5, false, 90],
    [85, false, 85],
    [-3, false, 0],
    [52, true, 45],
    [53, true, 60],
    [7.4, true, 0],
  ])("snaps %d degrees (Shift %s) to %d", (a, shift, out) => {
    expect(snapAngle(a, shift)).toBeCloseTo(out, 9);
  });

  it("stores the shown angle less the page's turn, in 0..360 to one decimal", () => {
    expect(rotationFor(90, 90)).toBe(0);
    expect(rotationFor(45, 90)).toBe(315);
    expect(rotationFor(-30, 0)).toBe(330);
    expect(rotationFor(12.345, 0)).toBe(12.3);
    expect(rotationFor(359.99, 0)).toBe(0);
  });
});

describe("marquee selection", () => {
  const g = page(0);
  const a = rectObj("a", 100, 100, 50, 50);
  // Turned 45 degrees: its bounds reach about 10.4 past its box on each side.
  const b = rectObj("b", 300, 100, 50, 50, { rotation: 45 });
  const locked = rectObj("c", 500, 500, 20, 20, { locked: true });

  it("takes objects whose shown bounds touch the rectangle, edges and locked objects included", () => {
    expect(marqueeSelection(g, [a, b, locked], { x0: 150, y0: 150, x1: 160, y1: 160 })).toEqual(["a"]);
    expect(marqueeSelection(g, [a, b, locked], { x0: 151, y0: 150, x1: 160, y1: 160 })).toEqual([]);
    // Outside b's own box but inside its turned bounds.
    expect(marqueeSelection(g, [a, b], { x0: 285, y0: 120, x1: 292, y1: 130 })).toEqual(["b"]);
    expect(marqueeSelection(g, [a, b, locked], { x0: 0, y0: 0, x1: 600, y1: 800 })).toEqual(["a", "b", "c"]);
  });

  it("puts the kept selection first, without doubles", () => {
    expect(marqueeSelection(g, [a, b], { x0: 0, y0: 0, x1: 600, y1: 800 }, ["b", "z"])).toEqual(["b", "z", "a"]);
  });
});

describe("what floats beside a selected object", () => {
  it("puts the text toolbar above a box, below one less than 46 pixels from the top, inside the page", () => {
    expect(textToolbarPlace({ x0: 100, y0: 40, x1: 200, y1: 60 }, 2, 600)).toEqual({ left: 200, top: 72, below: false });
    expect(textToolbarPlace({ x0: 100, y0: 20, x1: 200, y1: 60 }, 2, 600)).toEqual({ left: 200, top: 128, below: true });
    expect(textToolbarPlace({ x0: 550, y0: 100, x1: 590, y1: 120 }, 1, 600)).toMatchObject({ left: 240 });
    expect(textToolbarPlace({ x0: 10, y0: 100, x1: 590, y1: 120 }, 1, 300)).toMatchObject({ left: 0 });
  });

  it("keeps a toolbar drawn wider or taller than it was thought to be wholly inside the page", () => {
    // 515 wide on a page shown 444 wide: it wraps to the page's width, two rows high.
    const box = { x0: 80, y0: 50, x1: 200, y1: 80 };
    expect(textToolbarPlace(box, 1, 444, { width: 515, height: 34 })).toEqual({ left: 0, top: 42, below: false });
    expect(textToolbarPlace(box, 1, 444, { width: 444, height: 68 })).toEqual({ left: 0, top: 88, below: true });
    expect(textToolbarPlace({ x0: 300, y0: 100, x1: 400, y1: 120 }, 1, 600, { width: 420, height: 34 })).toMatchObject({ left: 180, below: false });
  });

  it("opens a comment to the right of its object, or to its left when the page ends first", () => {
    expect(commentPopupPlace({ x0: 100, y0: -5, x1: 118, y1: 13 }, 1, 600)).toEqual({ left: 128, top: 0 });
    expect(commentPopupPlace({ x0: 400, y0: 50, x1: 418, y1: 68 }, 1, 600)).toEqual({ left: 130, top: 50 });
    expect(commentPopupPlace({ x0: 100, y0: 50, x1: 118, y1: 68 }, 1, 300)).toEqual({ left: 0, top: 50 });
  });
});
