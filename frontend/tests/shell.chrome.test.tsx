// @vitest-environment jsdom
// The frame's own chrome: the document tab strip's scrolling and the dialog
// backdrop that gives up its blur where frames come slowly, and the tool tips
// that leave with their element.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { hiddenEnds, revealOffset, wheelShift } from "../src/editor/workspace/tabStrip";
import { backdropLook, lookForFrames, probeBackdrop, probeFrames, resetBackdropLook } from "../src/ui/backdropLook";
import { placeTooltip, tooltip, tooltipDelayMs, TooltipLayer } from "../src/ui/Tooltip";

describe("tab strip", () => {
  it("turns the ordinary wheel sideways and counts lines and pages", () => {
    const cases = [
      { name: "wheel down moves right", dx: 0, dy: 53, mode: 0, want: 53 },
      { name: "wheel up moves left", dx: 0, dy: -53, mode: 0, want: -53 },
      { name: "a sideways swipe wins over a slight drift", dx: -30, dy: 4, mode: 0, want: -30 },
      { name: "lines", dx: 0, dy: 3, mode: 1, want: 120 },
      { name: "pages", dx: 0, dy: 1, mode: 2, want: 600 },
    ];
    for (const c of cases) expect(wheelShift(c.dx, c.dy, c.mode, 600), c.name).toBe(c.want);
  });

  it("scrolls a tab into view by the least amount, with a margin", () => {
    const cases = [
      { name: "already in view", scroll: 100, left: 200, width: 150, want: 100 },
      { name: "beyond the right end", scroll: 0, left: 900, width: 150, want: 900 + 150 + 24 - 600 },
      { name: "before the left end", scroll: 800, left: 300, width: 150, want: 300 - 24 },
      { name: "the first tab goes to the very start", scroll: 500, left: 10, width: 150, want: 0 },
      { name: "wider than the strip: its start shows", scroll: 0, left: 1000, width: 700, want: 1000 - 24 },
    ];
    for (const c of cases) expect(revealOffset(c.scroll, 600, c.left, c.width, 24), c.name).toBe(c.want);
  });

  it("tells which ends have tabs beyond them", () => {
    expect(hiddenEnds(0, 600, 600)).toEqual({ left: false, right: false });
    expect(hiddenEnds(0, 600, 1500)).toEqual({ left: false, right: true });
    expect(hiddenEnds(400, 600, 1500)).toEqual({ left: true, right: true });
    expect(hiddenEnds(900, 600, 1500)).toEqual({ left: true, right: false });
  });
});

describe("dialog backdrop", () => {
  afterEach(() => {
    resetBackdropLook();
    vi.unstubAllGlobals();
  });

  it("keeps the blur unless the median frame is slow", () => {
    expect(lookForFrames([16, 17, 16, 400, 16])).toBe("blur");
    expect(lookForFrames([90, 120, 16, 200, 150])).toBe("plain");
    expect(lookForFrames([])).toBe("blur");
  });

  // Frames `every` ms apart from a fake animation clock, run to the end of the probe.
  function runProbe(every: number) {
    const queue: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => queue.push(cb));
    probeBackdrop();
    probeBackdrop(); // a second dialog while probing starts nothing new
    let t = 0;
    let frames = 0;
    while (queue.length) {
      t += every;
      frames++;
      queue.shift()!(t);
    }
    return frames;
  }

  it.each([
    { every: 16, look: "blur", plain: false },
    { every: 120, look: "plain", plain: true },
  ])("frames $every ms apart give the $look backdrop", ({ every, look, plain }) => {
    const frames = runProbe(every);
    expect(frames).toBeGreaterThan(probeFrames);
    expect(backdropLook()).toBe(look);
    expect(document.documentElement.classList.contains("plain-backdrops")).toBe(plain);
    expect(document.querySelector(".frame-probe")).toBeNull();
    // Decided once per page load: later dialogs don't time frames again.
    expect(runProbe(every)).toBe(0);
  });

  it("times nothing where the host said no blur is drawn", () => {
    document.documentElement.classList.add("solid-surfaces");
    try {
      expect(runProbe(16)).toBe(0);
      expect(backdropLook()).toBe("plain");
    } finally {
      document.documentElement.classList.remove("solid-surfaces");
    }
  });
});

describe("tool tips", () => {
  const view = { w: 1000, h: 700 };
  const size = { width: 120, height: 24 };

  it("sit beside their element, flip when they don't fit, and never cover it", () => {
    const cases = [
      { name: "below by default", anchor: { left: 100, top: 100, width: 80, height: 30 }, side: "below", want: { left: 80, top: 136 } },
      { name: "above at the bottom edge", anchor: { left: 100, top: 660, width: 80, height: 30 }, side: "below", want: { left: 80, top: 630 } },
      { name: "slid inside the left edge", anchor: { left: 0, top: 100, width: 40, height: 30 }, side: "below", want: { left: 8, top: 136 } },
      { name: "a thumbnail: to its right", anchor: { left: 20, top: 200, width: 112, height: 150 }, side: "right", want: { left: 138, top: 263 } },
      { name: "to the left at the right edge", anchor: { left: 900, top: 200, width: 90, height: 30 }, side: "right", want: { left: 774, top: 203 } },
    ] as const;
    for (const c of cases) {
      const at = placeTooltip(c.anchor, size, view.w, view.h, c.side);
      expect(at, c.name).toEqual(c.want);
      const a = c.anchor;
      const overlaps = at.left < a.left + a.width && at.left + size.width > a.left && at.top < a.top + a.height && at.top + size.height > a.top;
      expect(overlaps, c.name).toBe(false);
    }
  });

  function Row({ shown }: { shown: boolean }) {
    return (
      <>
        <TooltipLayer />
        {shown && (
          <div data-testid="row" {...tooltip("/home/me/report.pdf")}>
            <span data-testid="inner">report.pdf</span>
          </div>
        )}
      </>
    );
  }

  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("shows after the pointer rests, and goes with its element", () => {
    vi.useFakeTimers();
    const { rerender } = render(<Row shown />);
    fireEvent.pointerOver(screen.getByTestId("inner"));
    expect(screen.queryByRole("tooltip")).toBeNull();
    act(() => void vi.advanceTimersByTime(tooltipDelayMs));
    expect(screen.getByRole("tooltip").textContent).toBe("/home/me/report.pdf");
    // The row is replaced (a document opened from it) with no pointer event at all.
    rerender(<Row shown={false} />);
    act(() => void vi.advanceTimersByTime(250));
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it.each([
    ["a press", () => fireEvent.pointerDown(window)],
    ["a key", () => fireEvent.keyDown(window, { key: "Enter" })],
    ["the wheel", () => fireEvent.wheel(window)],
  ])("goes at %s, and a press before it shows cancels it", (_name, act1) => {
    vi.useFakeTimers();
    render(<Row shown />);
    fireEvent.pointerOver(screen.getByTestId("inner"));
    act(() => void vi.advanceTimersByTime(tooltipDelayMs));
    expect(screen.getByRole("tooltip")).toBeTruthy();
    act(() => act1());
    expect(screen.queryByRole("tooltip")).toBeNull();
    fireEvent.pointerOver(document.body);
    fireEvent.pointerOver(screen.getByTestId("inner"));
    act(() => act1());
    act(() => void vi.advanceTimersByTime(tooltipDelayMs * 2));
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it("never takes focus from a field being typed in", () => {
    vi.useFakeTimers();
    render(
      <>
        <TooltipLayer />
        <input data-testid="field" />
        <button type="button" data-testid="tool" {...tooltip("Add text")} />
      </>,
    );
    const field = screen.getByTestId("field") as HTMLInputElement;
    field.focus();
    fireEvent.pointerOver(screen.getByTestId("tool"));
    act(() => void vi.advanceTimersByTime(tooltipDelayMs));
    expect([screen.getByRole("tooltip").tabIndex, document.activeElement]).toEqual([-1, field]);
    fireEvent.keyDown(field, { key: "a" });
    expect([screen.queryByRole("tooltip"), document.activeElement]).toEqual([null, field]);
  });
});
