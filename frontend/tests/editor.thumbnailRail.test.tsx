// @vitest-environment jsdom
// The page rail of a long document builds only the thumbnails near its view,
// with spacers for the rest, and follows its scrolling; a thumbnail drag the
// system cancels stops scrolling and drops nothing.
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { newBlankDoc } from "../src/core/loader";
import { ThumbnailRail } from "../src/editor/viewer/ThumbnailRail";

// jsdom draws nothing: the thumbnails that draw get a context that does nothing.
beforeEach(() => {
  const inert: CanvasRenderingContext2D = new Proxy({}, { get: () => () => {} }) as CanvasRenderingContext2D;
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation((() => inert) as never);
});
afterEach(() => {
  // Unmounted boxes cancel what they still draw: the drawing queue is shared by every test.
  cleanup();
  vi.restoreAllMocks();
});

function railOf(container: HTMLElement): HTMLElement {
  return container.querySelector<HTMLElement>(".thumb-rail")!;
}
const built = (container: HTMLElement) =>
  [...container.querySelectorAll<HTMLElement>(".thumb")].map((t) => Number(t.dataset.index));
const spacerHeights = (container: HTMLElement) =>
  [...container.querySelectorAll<HTMLElement>(".thumb-spacer")].map((s) => parseFloat(s.style.height));

describe("the page rail of a 1,000-page document", () => {
  // US Letter pages: each thumbnail 112 wide and 144.94 high; jsdom lays out no
  // padding, gaps or captions, so the column is those heights end to end.
  const thumbH = (112 * 792) / 612;

  it("builds a few dozen thumbnails near its view, spacers keep the whole column, and a scroll moves them", () => {
    const doc = newBlankDoc("long", 612, 792, 1000);
    const { container } = render(
      <ThumbnailRail session={doc} current={0} selected={new Set()} onSelect={() => {}} onNavigate={() => {}} onMove={() => {}} />,
    );
    const rail = railOf(container);
    const first = built(container);
    expect(first[0]).toBe(0);
    expect(first.length).toBeGreaterThan(3);
    expect(first.length).toBeLessThan(30);
    // Only a spacer after them, standing for every other page.
    const [after] = spacerHeights(container);
    expect(spacerHeights(container)).toHaveLength(1);
    expect(after).toBeCloseTo((1000 - first.length) * thumbH, 3);

    Object.defineProperty(rail, "clientHeight", { configurable: true, value: 600 });
    rail.scrollTop = 600 * thumbH;
    act(() => {
      fireEvent.scroll(rail);
    });
    const far = built(container);
    expect(far).toContain(600);
    expect(far).not.toContain(0);
    expect(far.length).toBeLessThan(40);
    // Consecutive, with the spacers before and after adding up to the rest.
    expect(far).toEqual(Array.from({ length: far.length }, (_, k) => far[0]! + k));
    const [before, rest] = spacerHeights(container);
    expect(before).toBeCloseTo(far[0]! * thumbH, 3);
    expect(rest).toBeCloseTo((1000 - far[far.length - 1]! - 1) * thumbH, 3);
  });

  it("scrolls the current page's thumbnail into view and builds it", () => {
    const doc = newBlankDoc("long", 612, 792, 1000);
    const props = { session: doc, selected: new Set<string>(), onSelect: () => {}, onNavigate: () => {}, onMove: () => {} };
    const { container, rerender } = render(<ThumbnailRail {...props} current={0} />);
    const rail = railOf(container);
    Object.defineProperty(rail, "clientHeight", { configurable: true, value: 600 });
    rerender(<ThumbnailRail {...props} current={900} />);
    act(() => {
      fireEvent.scroll(rail);
    });
    expect(rail.scrollTop).toBeGreaterThan(890 * thumbH);
    expect(built(container)).toContain(900);
  });
});

describe("a thumbnail drag", () => {
  // The rail's frames run when the test says so.
  let frames: Map<number, FrameRequestCallback>;
  let nextFrame = 1;
  const runFrames = (n: number) => {
    for (let k = 0; k < n; k++) {
      const now = [...frames.values()];
      frames.clear();
      act(() => now.forEach((f) => f(0)));
    }
  };
  const pointer = (type: string, x: number, y: number) =>
    act(() => {
      window.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y, button: 0 }));
    });

  beforeEach(() => {
    frames = new Map();
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((f) => {
      frames.set(nextFrame, f);
      return nextFrame++;
    });
    vi.spyOn(window, "cancelAnimationFrame").mockImplementation((id) => void frames.delete(id));
    // jsdom lays nothing out: no tab under the pointer.
    document.elementFromPoint = () => null;
  });

  it.each([
    { end: "pointerup", moves: 1 },
    { end: "pointercancel", moves: 0 },
  ])("held near the rail's bottom and ended by $end stops scrolling; it moves pages $moves time(s)", ({ end, moves }) => {
    const doc = newBlankDoc("long", 612, 792, 1000);
    const onMove = vi.fn();
    const { container } = render(
      <ThumbnailRail session={doc} current={0} selected={new Set()} onSelect={() => {}} onNavigate={() => {}} onMove={onMove} />,
    );
    const rail = railOf(container);
    Object.defineProperty(rail, "clientHeight", { configurable: true, value: 600 });
    vi.spyOn(rail, "getBoundingClientRect").mockReturnValue({ top: 0, bottom: 600, left: 0, right: 140, width: 140, height: 600, x: 0, y: 0, toJSON: () => ({}) });
    const thumb = container.querySelector<HTMLElement>(".thumb[data-index='0']")!;
    // jsdom has no PointerEvent: a mouse event of the pointer's type carries the button and place.
    act(() => {
      thumb.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, button: 0, clientX: 50, clientY: 50 }));
    });
    // Dragged to the rail's bottom edge, where the rail scrolls on its own.
    pointer("pointermove", 50, 590);
    const start = rail.scrollTop;
    runFrames(3);
    const held = rail.scrollTop;
    expect(held).toBe(start + 36);

    pointer(end, 50, 590);
    runFrames(5);
    expect(rail.scrollTop).toBe(held);
    // The next release anywhere.
    pointer("pointerup", 50, 300);
    expect(onMove).toHaveBeenCalledTimes(moves);
    expect(frames.size).toBe(0);
  });
});
