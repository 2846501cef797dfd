// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const renders: {
  width: number;
  resolve: () => void;
  reject: (err: Error) => void;
  cancel: ReturnType<typeof vi.fn>;
}[] = [];
vi.mock("../src/editor/pageRender", async (importOriginal) => {
  const real = await importOriginal<typeof import("../src/editor/pageRender")>();
  return {
    ...real,
    renderPageToCanvas: (_doc: unknown, _page: unknown, canvas: HTMLCanvasElement, width: number) => {
      let resolve!: () => void;
      let reject!: (err: Error) => void;
      const promise = new Promise<void>((ok, fail) => {
        resolve = ok;
        reject = fail;
      }).then(() => {
        canvas.width = Math.round(width);
        canvas.height = 10;
      });
      // Like the renderer, a cancelled drawing rejects, which frees its turn in the queue.
      const cancelled = Object.assign(new Error("cancelled"), { name: "RenderingCancelledException" });
      const entry = { width, resolve, reject, cancel: vi.fn(() => reject(cancelled)) };
      renders.push(entry);
      return { promise, cancel: entry.cancel };
    },
  };
});

import { PageCanvas, pageErrorText } from "../src/editor/PageCanvas";
import { keepPreview, previewLimit, previewSide, showPreview } from "../src/editor/pagePreviews";
import { pageTimeLimitMs as renderTimeLimitMs } from "../src/core/timeLimit";
import type { VisibilityTracker } from "../src/editor/visibility";
import { blankPage, makeDoc } from "./support/docs";

// A tracker the test moves pages in and out of view with.
function fakeTracker() {
  const callbacks = new Map<Element, (v: boolean) => void>();
  const tracker = {
    observe: (el: Element, cb: (v: boolean) => void) => {
      callbacks.set(el, cb);
      return () => callbacks.delete(el);
    },
    disconnect: () => callbacks.clear(),
  } as unknown as VisibilityTracker;
  const show = (v: boolean) => act(() => [...callbacks.values()].forEach((cb) => cb(v)));
  return { tracker, show };
}

const page = blankPage("p1", 600, 800);
const doc = makeDoc([page]);

// jsdom draws nothing: a context that only notes what was copied where.
const copies: { from: HTMLCanvasElement; to: HTMLCanvasElement; w: number; h: number }[] = [];
beforeEach(() => {
  vi.useFakeTimers();
  renders.length = 0;
  copies.length = 0;
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
    const to = this;
    return {
      drawImage: (from: HTMLCanvasElement, _x: number, _y: number, w = from.width, h = from.height) =>
        copies.push({ from, to, w, h }),
    } as unknown as CanvasRenderingContext2D;
  } as never);
});
afterEach(() => {
  // Unmounted boxes cancel what they still draw: the drawing queue is shared by every test.
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("PageCanvas", () => {
  it("draws at once when it comes into view, debounces later redraws and frees the bitmap out of view", async () => {
    const { tracker, show } = fakeTracker();
    const ui = (width: number) => (
      <PageCanvas session={doc} pageRef={page} width={width} height={width * 1.33} tracker={tracker} />
    );
    const { container, rerender } = render(ui(300));
    const canvas = container.querySelector("canvas.page-canvas") as HTMLCanvasElement;
    expect(container.querySelector(".page-box")?.getAttribute("data-page")).toBe("p1");
    expect(renders).toHaveLength(0);

    show(true);
    await act(async () => vi.advanceTimersByTime(0));
    expect(renders).toHaveLength(1);
    await act(async () => renders[0].resolve());
    expect(canvas.width).toBe(300);

    // Five zoom steps in quick succession draw once, after the last.
    for (const w of [310, 320, 330, 340, 350]) {
      rerender(ui(w));
      await act(async () => vi.advanceTimersByTime(20));
    }
    expect(renders).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(120));
    expect(renders).toHaveLength(2);
    expect(renders[1].width).toBe(350);
    // The old picture stays until the new one is whole.
    expect(canvas.width).toBe(300);
    await act(async () => renders[1].resolve());
    expect(canvas.width).toBe(350);

    // The same inputs draw nothing.
    rerender(ui(350.3));
    await act(async () => vi.advanceTimersByTime(500));
    expect(renders).toHaveLength(2);

    show(false);
    expect(canvas.width).toBe(0);
    show(true);
    await act(async () => vi.advanceTimersByTime(0));
    expect(renders).toHaveLength(3);
  });

  it("cancels a drawing that is overtaken, so only the newest reaches the canvas", async () => {
    const { tracker, show } = fakeTracker();
    const ui = (width: number) => (
      <PageCanvas session={doc} pageRef={page} width={width} height={100} tracker={tracker} debounceMs={0} />
    );
    const { rerender } = render(ui(200));
    show(true);
    await act(async () => vi.advanceTimersByTime(0));
    rerender(ui(260));
    expect(renders[0].cancel).toHaveBeenCalled();
  });

  it("shows an error in place of a page whose drawing never finishes, and tries again when it comes back", async () => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    const { tracker, show } = fakeTracker();
    const { container } = render(<PageCanvas session={doc} pageRef={page} width={200} height={100} tracker={tracker} />);
    const error = () => container.querySelector(".page-error")?.textContent ?? null;
    show(true);
    await act(async () => vi.advanceTimersByTime(0));
    await act(async () => vi.advanceTimersByTime(renderTimeLimitMs - 1));
    expect(error()).toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    expect(renders[0].cancel).toHaveBeenCalled();
    expect(error()).toBe(pageErrorText);
    expect(container.querySelector(".page-error")?.getAttribute("role")).toBe("alert");

    show(false);
    expect(error()).toBeNull();
    show(true);
    await act(async () => vi.advanceTimersByTime(0));
    expect(renders).toHaveLength(2);
    await act(async () => renders[1].resolve());
    await act(async () => vi.advanceTimersByTime(renderTimeLimitMs * 2));
    expect(error()).toBeNull();
    expect(renders[1].cancel).not.toHaveBeenCalled();
    quiet.mockRestore();
  });

  it("a failed drawing shows the error only where there is no picture to keep", async () => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    const { tracker, show } = fakeTracker();
    const ui = (width: number) => (
      <PageCanvas session={doc} pageRef={page} width={width} height={100} tracker={tracker} debounceMs={0} />
    );
    const { container, rerender } = render(ui(200));
    const canvas = container.querySelector("canvas.page-canvas") as HTMLCanvasElement;
    const error = () => container.querySelector(".page-error");
    show(true);
    await act(async () => vi.advanceTimersByTime(0));
    await act(async () => renders[0].reject(new Error("broken page")));
    expect(error()?.textContent).toBe(pageErrorText);
    expect(quiet).toHaveBeenCalledWith("render failed", expect.any(Error));

    // A new size tries again; once drawn, a later failure keeps the picture.
    rerender(ui(240));
    await act(async () => vi.advanceTimersByTime(0));
    expect(error()).toBeNull();
    await act(async () => renders[1].resolve());
    expect(canvas.width).toBe(240);
    rerender(ui(280));
    await act(async () => vi.advanceTimersByTime(0));
    await act(async () => renders[2].reject(new Error("broken again")));
    expect(error()).toBeNull();
    expect(canvas.width).toBe(240);
    quiet.mockRestore();
  });

  it("a page back in view shows a small copy of its last picture until the new drawing is whole", async () => {
    const { tracker, show } = fakeTracker();
    const back = blankPage("back", 600, 800);
    const doc2 = makeDoc([back]);
    const { container } = render(<PageCanvas session={doc2} pageRef={back} width={480} height={640} tracker={tracker} />);
    const canvas = container.querySelector("canvas.page-canvas") as HTMLCanvasElement;
    show(true);
    await act(async () => vi.advanceTimersByTime(0));
    // The first time there is nothing to show before the drawing.
    expect(canvas.width).toBe(0);
    await act(async () => renders[0].resolve());
    expect(canvas.width).toBe(480);

    show(false);
    expect(canvas.width).toBe(0);
    show(true);
    expect([canvas.width, copies.at(-1)?.to]).toEqual([previewSide, canvas]);
    await act(async () => vi.advanceTimersByTime(0));
    await act(async () => renders[1].resolve());
    expect(canvas.width).toBe(480);
  });

  it("keeps copies of the most recently used pages only, each no larger than a thumbnail", () => {
    const big = document.createElement("canvas");
    big.width = 1200;
    big.height = 600;
    const target = document.createElement("canvas");
    keepPreview("first", big);
    expect(copies.at(-1)).toMatchObject({ w: previewSide, h: previewSide / 2 });
    for (let i = 0; i < previewLimit; i++) {
      keepPreview(`page ${i}`, big);
      // Looking at the first page keeps it among the recent ones.
      if (i === 0) expect(showPreview("first", target)).toBe(true);
    }
    expect(showPreview("first", target)).toBe(true);
    expect(showPreview("page 0", target)).toBe(false);
    expect(showPreview(`page ${previewLimit - 1}`, target)).toBe(true);
    expect([target.width, target.height]).toEqual([previewSide, previewSide / 2]);
    // A page never drawn, or drawn to nothing, has no copy.
    const empty = document.createElement("canvas");
    empty.width = 0;
    keepPreview("empty", empty);
    expect(showPreview("empty", target)).toBe(false);
    expect(showPreview("never", target)).toBe(false);
  });
});
