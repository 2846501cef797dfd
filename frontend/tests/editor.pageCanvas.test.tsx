// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const renders: {
  width: number;
  resolve: () => void;
  reject: (err: Error) => void;
  cancel: ReturnType<typeof vi.fn>;
}[] = [];
vi.mock("../src/editor/viewer/pageRender", async (importOriginal) => {
  const real = await importOriginal<typeof import("../src/editor/viewer/pageRender")>();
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

import { PageCanvas, pageErrorText, pageSlowText } from "../src/editor/viewer/PageCanvas";
import { previewSide } from "../src/editor/viewer/pagePreviews";
import { pageSlowMs } from "../src/core/timeLimit";
import { blankPage, makeDoc } from "./support/docs";

// A box's owner the test moves pages in and out of view with: it holds
// `near` as state, as the viewer does, so re-rendering with other props keeps it.
function nearSwitch() {
  let setNear: (v: boolean) => void = () => {};
  function Near({ children }: { children: (near: boolean) => ReactNode }) {
    const [near, set] = useState(false);
    setNear = set;
    return <>{children(near)}</>;
  }
  const show = (v: boolean) => act(() => setNear(v));
  return { Near, show };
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
    const { Near, show } = nearSwitch();
    const ui = (width: number) => (
      <Near>{(near) => <PageCanvas session={doc} pageRef={page} width={width} height={width * 1.33} near={near} />}</Near>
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
    const { Near, show } = nearSwitch();
    const ui = (width: number) => (
      <Near>{(near) => <PageCanvas session={doc} pageRef={page} width={width} height={100} near={near} debounceMs={0} />}</Near>
    );
    const { rerender } = render(ui(200));
    show(true);
    await act(async () => vi.advanceTimersByTime(0));
    rerender(ui(260));
    expect(renders[0].cancel).toHaveBeenCalled();
  });

  it("a viewer page waiting in line behind others says it is still drawing; a waiting thumbnail doesn't", async () => {
    const { Near, show } = nearSwitch();
    const pages = ["a", "b", "c"].map((k) => blankPage(k, 600, 800));
    const many = makeDoc(pages);
    const { container } = render(
      <Near>
        {(near) => (
          <>
            {pages.map((p) => (
              <PageCanvas key={p.key} session={many} pageRef={p} width={200} height={100} near={near} className="v" />
            ))}
            <PageCanvas session={many} pageRef={pages[0]!} width={60} height={30} near={near} lane="thumb" className="t" />
          </>
        )}
      </Near>,
    );
    show(true);
    await act(async () => vi.advanceTimersByTime(0));
    // Two viewer pages draw at a time; the third and the thumbnail wait.
    expect(renders).toHaveLength(2);
    await act(async () => vi.advanceTimersByTime(pageSlowMs));
    const slow = (cls: string) => [...container.querySelectorAll(`.${cls}`)].map((b) => !!b.querySelector(".page-slow"));
    expect(slow("v")).toEqual([true, true, true]);
    expect(slow("t")).toEqual([false]);
    await act(async () => renders[0]!.resolve());
    await act(async () => vi.advanceTimersByTime(0));
    expect(renders).toHaveLength(3);
    await act(async () => renders[1]!.resolve());
    await act(async () => renders[2]!.resolve());
    expect(slow("v")).toEqual([false, false, false]);
  });

  it("a page slow to draw says it is still drawing and goes on until its picture lands", async () => {
    const { Near, show } = nearSwitch();
    const { container } = render(<Near>{(near) => <PageCanvas session={doc} pageRef={page} width={200} height={100} near={near} />}</Near>);
    const canvas = container.querySelector("canvas.page-canvas") as HTMLCanvasElement;
    const notice = () => container.querySelector(".page-slow");
    show(true);
    await act(async () => vi.advanceTimersByTime(0));
    await act(async () => vi.advanceTimersByTime(pageSlowMs - 1));
    expect(notice()).toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    expect(notice()?.textContent).toBe(pageSlowText);
    expect(notice()?.getAttribute("role")).toBe("status");
    // Long past the old limit the same drawing still runs, and no error is shown.
    await act(async () => vi.advanceTimersByTime(pageSlowMs * 10));
    expect(renders).toHaveLength(1);
    expect(renders[0].cancel).not.toHaveBeenCalled();
    expect(container.querySelector(".page-error")).toBeNull();
    expect(container.textContent).not.toContain(pageErrorText);
    await act(async () => renders[0].resolve());
    expect(canvas.width).toBe(200);
    expect(notice()).toBeNull();

    // Out of view and back: a new drawing, and the notice only if it is slow again.
    show(false);
    show(true);
    await act(async () => vi.advanceTimersByTime(0));
    expect(renders).toHaveLength(2);
    await act(async () => vi.advanceTimersByTime(pageSlowMs / 2));
    await act(async () => renders[1].resolve());
    await act(async () => vi.advanceTimersByTime(pageSlowMs * 2));
    expect(notice()).toBeNull();
  });

  it("a failed drawing shows the error only where there is no picture to keep", async () => {
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    const { Near, show } = nearSwitch();
    const ui = (width: number) => (
      <Near>{(near) => <PageCanvas session={doc} pageRef={page} width={width} height={100} near={near} debounceMs={0} />}</Near>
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
    const { Near, show } = nearSwitch();
    const back = blankPage("back", 600, 800);
    const doc2 = makeDoc([back]);
    const { container } = render(<Near>{(near) => <PageCanvas session={doc2} pageRef={back} width={480} height={640} near={near} />}</Near>);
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

  it("a box its owner knows to be near view asks in its first commit, shows the thumbnail at once and holds its layers until drawn", async () => {
    const shown = blankPage("shown", 600, 800);
    const doc3 = makeDoc([shown]);
    // The rail drew the page first, as after a jump to a page whose thumbnail is in view.
    const rail = render(<PageCanvas session={doc3} pageRef={shown} width={112} height={150} lane="thumb" near debounceMs={0} />);
    await act(async () => vi.advanceTimersByTime(0));
    expect(renders).toHaveLength(1);
    await act(async () => renders[0].resolve());
    rail.unmount();

    const layers = vi.fn((visible: boolean, ready: boolean) => (ready ? <i className="text-probe" /> : null));
    const ui = (near: boolean) => (
      <PageCanvas session={doc3} pageRef={shown} width={480} height={640} near={near} distance={() => 0} layers={layers} />
    );
    const { container, rerender } = render(ui(true));
    const canvas = container.querySelector("canvas.page-canvas") as HTMLCanvasElement;
    // No observer's report to wait for: the small picture is up and the drawing asked for.
    expect(canvas.width).toBe(112);
    expect(copies.at(-1)?.to).toBe(canvas);
    await act(async () => {});
    expect(renders).toHaveLength(2);
    expect(layers).toHaveBeenLastCalledWith(true, false);
    expect(container.querySelector(".text-probe")).toBeNull();
    await act(async () => renders[1].resolve());
    expect(canvas.width).toBe(480);
    // The picture is painted first; the layers follow a frame later.
    expect(container.querySelector(".text-probe")).toBeNull();
    await act(async () => vi.advanceTimersByTime(50));
    expect(container.querySelector(".text-probe")).not.toBeNull();

    // Out of view: freed, and the layers wait again for the next drawing.
    rerender(ui(false));
    expect(canvas.width).toBe(0);
    expect(layers).toHaveBeenLastCalledWith(false, false);
  });

  it("a new box with nothing to show is empty, not a default-sized blank canvas", () => {
    const fresh = blankPage("fresh", 600, 800);
    const { container } = render(<PageCanvas session={makeDoc([fresh])} pageRef={fresh} width={300} height={400} near />);
    const canvas = container.querySelector("canvas.page-canvas") as HTMLCanvasElement;
    expect([canvas.width, canvas.height]).toEqual([0, 0]);
  });

});

describe("page previews", () => {
  // jsdom makes no files and decodes nothing: a JPEG file is a stand-in blob,
  // decoded to a picture of the size the copy had.
  const packed: { canvas: HTMLCanvasElement; size: [number, number]; finish: (ok?: boolean) => void }[] = [];
  let decodeFails = false;
  // A fresh module each time: what one case kept is not the next one's.
  let previews: typeof import("../src/editor/viewer/pagePreviews");
  let keepPreview: (typeof previews)["keepPreview"];
  let showPreview: (typeof previews)["showPreview"];
  let bitmapLimit: number;
  let previewLimit: number;
  beforeEach(async () => {
    vi.resetModules();
    previews = await import("../src/editor/viewer/pagePreviews");
    ({ keepPreview, showPreview, bitmapLimit, previewLimit } = previews);
    packed.length = 0;
    decodeFails = false;
    vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation(function (
      this: HTMLCanvasElement,
      done: BlobCallback,
      type?: string,
    ) {
      const size: [number, number] = [this.width, this.height];
      packed.push({
        canvas: this,
        size,
        finish: (ok = true) => done(ok ? Object.assign(new Blob(["jpeg"], { type }), { size_: size }) : null),
      });
    });
    vi.stubGlobal(
      "createImageBitmap",
      vi.fn(async (blob: Blob & { size_?: [number, number] }) => {
        if (decodeFails) throw new Error("bad file");
        const [width, height] = blob.size_ ?? [1, 1];
        return { width, height, close: vi.fn() };
      }),
    );
  });
  afterEach(() => vi.unstubAllGlobals());

  // A canvas with no bitmap yet (a new one has a default size).
  const blank = () => {
    const c = document.createElement("canvas");
    c.width = 0;
    c.height = 0;
    return c;
  };
  const big = () => {
    const c = blank();
    c.width = 1200;
    c.height = 600;
    return c;
  };
  const flush = () => act(async () => {});

  it("keeps recent copies as small bitmaps shown at once, packs older ones and forgets the least recently used", async () => {
    const target = blank();
    keepPreview("first", big());
    // No larger than a thumbnail.
    expect(copies.at(-1)).toMatchObject({ w: previewSide, h: previewSide / 2 });
    expect(showPreview("first", target)).toBe(true);
    expect([target.width, target.height, copies.at(-1)?.to]).toEqual([previewSide, previewSide / 2, target]);

    for (let i = 0; i < bitmapLimit; i++) keepPreview(`page ${i}`, big());
    // The oldest copy is packed; its bitmap goes once the file is made.
    expect(packed.map((p) => p.size)).toEqual([[previewSide, previewSide / 2]]);
    const bitmap = packed[0].canvas;
    expect(bitmap.width).toBe(previewSide);
    packed[0].finish();
    expect(bitmap.width).toBe(0);

    // A packed copy shows once decoded, while the page still wants it.
    const back = blank();
    expect(showPreview("first", back, () => true)).toBe(true);
    expect(back.width).toBe(0);
    await flush();
    expect([back.width, back.height, copies.at(-1)?.to]).toEqual([previewSide, previewSide / 2, back]);
    // The page's own drawing came first: the copy is not drawn over it.
    const drawn = blank();
    expect(showPreview("first", drawn, () => false)).toBe(true);
    await flush();
    expect(drawn.width).toBe(0);

    // The recent ones are still bitmaps, drawn in the same call.
    const recent = blank();
    expect(showPreview(`page ${bitmapLimit - 1}`, recent)).toBe(true);
    expect(recent.width).toBe(previewSide);

    // Past the limit the least recently used copy goes; "first" was used last of the old ones.
    for (let i = bitmapLimit; i < previewLimit; i++) keepPreview(`page ${i}`, big());
    for (const p of packed) p.finish();
    expect(showPreview("page 0", blank())).toBe(false);
    expect(showPreview("first", blank())).toBe(true);
    expect(showPreview("page 1", blank())).toBe(true);
  });

  it("a box narrower than the copy (a thumbnail) gets a bitmap of its own width, bitmap or packed", async () => {
    const narrow = () => Object.defineProperty(blank(), "clientWidth", { value: 60 });
    keepPreview("wide", big());
    const thumb = narrow();
    expect(showPreview("wide", thumb)).toBe(true);
    expect([thumb.width, thumb.height, copies.at(-1)]).toMatchObject([60, 30, { to: thumb, w: 60, h: 30 }]);
    for (let i = 0; i < bitmapLimit; i++) keepPreview(`wide ${i}`, big());
    packed[0]!.finish();
    const later = narrow();
    expect(showPreview("wide", later)).toBe(true);
    await flush();
    expect([later.width, later.height]).toEqual([60, 30]);
    // A box wider than the copy shows it stretched, from its own pixels.
    const page = Object.defineProperty(blank(), "clientWidth", { value: 800 });
    expect(showPreview(`wide ${bitmapLimit - 1}`, page)).toBe(true);
    expect(page.width).toBe(previewSide);
  });

  it("a copy used again while it is packed stays a bitmap; a smaller drawing of the same picture keeps the larger copy", () => {
    keepPreview("again", big());
    for (let i = 0; i < bitmapLimit; i++) keepPreview(`again ${i}`, big());
    const pack = packed.find((p) => p.canvas.width > 0 && p.size[0] === previewSide)!;
    const target = blank();
    expect(showPreview("again", target)).toBe(true);
    pack.finish();
    // Still drawn at once.
    const now = blank();
    expect(showPreview("again", now)).toBe(true);
    expect(now.width).toBe(previewSide);

    // The rail's thumbnail of the same picture, drawn after the page.
    const thumb = blank();
    thumb.width = 112;
    thumb.height = 56;
    keepPreview("again", thumb);
    const shown = blank();
    showPreview("again", shown);
    expect([shown.width, shown.height]).toEqual([previewSide, previewSide / 2]);
    // A smaller one first, then the page: the larger copy replaces it.
    keepPreview("thumb first", thumb);
    keepPreview("thumb first", big());
    showPreview("thumb first", shown);
    expect(shown.width).toBe(previewSide);
  });

  it("a copy that can't be packed or decoded is no copy, and a page drawn to nothing keeps none", async () => {
    keepPreview("unpackable", big());
    for (let i = 0; i < bitmapLimit; i++) keepPreview(`unpackable ${i}`, big());
    packed.at(-1)!.finish(false);
    expect(showPreview("unpackable", blank())).toBe(false);

    keepPreview("undecodable", big());
    for (let i = 0; i < bitmapLimit; i++) keepPreview(`undecodable ${i}`, big());
    packed.at(-1)!.finish();
    decodeFails = true;
    const target = blank();
    expect(showPreview("undecodable", target)).toBe(true);
    await flush();
    expect(target.width).toBe(0);
    expect(showPreview("undecodable", target)).toBe(false);

    const empty = blank();
    keepPreview("empty", empty);
    expect(showPreview("empty", target)).toBe(false);
    expect(showPreview("never", target)).toBe(false);
  });
});
