// @vitest-environment jsdom
// The page rail of a long document builds only the thumbnails near its view,
// with spacers for the rest, and follows its scrolling.
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { newBlankDoc } from "../src/core/loader";
import { ThumbnailRail } from "../src/editor/ThumbnailRail";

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
