import { describe, expect, it } from "vitest";
import { isRenderCancelled } from "../src/editor/viewer/pageRender";
import type { RenderHandle } from "../src/editor/viewer/pageRender";
import { queueRender } from "../src/editor/viewer/renderQueue";

// A drawing the test finishes by hand; `started` lists the names in start order.
function recorder() {
  const started: string[] = [];
  const finish = new Map<string, () => void>();
  const drawing = (name: string) => (): RenderHandle => {
    started.push(name);
    let done!: () => void;
    let fail!: (e: Error) => void;
    const promise = new Promise<void>((ok, no) => {
      done = ok;
      fail = no;
    });
    finish.set(name, done);
    return { promise, cancel: () => fail(Object.assign(new Error("cancelled"), { name: "RenderingCancelledException" })) };
  };
  // Past the settling of the drawing and the turn the queue gives out after it.
  const end = async (name: string) => {
    finish.get(name)!();
    await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => setTimeout(r, 0));
  };
  return { started, drawing, end };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("the drawing queue", () => {
  it("draws viewer pages before thumbnails, nearest first, on-screen pages before the margin", async () => {
    const { started, drawing, end } = recorder();
    const handles = [
      queueRender("thumb", () => 0, drawing("thumb 1")),
      queueRender("view", () => 900, drawing("page far below")),
      queueRender("view", () => 0, drawing("page on screen")),
      queueRender("view", () => 300, drawing("page just below")),
      queueRender("view", () => 0, drawing("second page on screen")),
      queueRender("thumb", () => 0, drawing("thumb 2")),
    ];
    // Asked for together, in any order: the pages on screen go first, two at a time.
    expect(started).toEqual([]);
    await tick();
    expect(started).toEqual(["page on screen", "second page on screen"]);
    // While a page on screen draws, nothing off screen starts.
    await end("page on screen");
    expect(started).toHaveLength(2);
    await end("second page on screen");
    // Then the margin, nearest first; with no viewer page waiting any more, a
    // thumbnail may go beside the running ones.
    expect(started.slice(2)).toEqual(["page just below", "page far below", "thumb 1"]);
    await end("thumb 1");
    expect(started.at(-1)).toBe("thumb 2");
    await end("page just below");
    await end("page far below");
    await end("thumb 2");
    await Promise.all(handles.map((h) => h.promise));
  });

  it("a thumbnail waits while a page on screen draws, though no viewer page waits", async () => {
    const { started, drawing, end } = recorder();
    const page = queueRender("view", () => 0, drawing("page on screen"));
    await tick();
    const thumb = queueRender("thumb", () => 0, drawing("thumb"));
    await tick();
    expect(started).toEqual(["page on screen"]);
    await end("page on screen");
    expect(started).toEqual(["page on screen", "thumb"]);
    await end("thumb");
    await Promise.all([page.promise, thumb.promise]);
  });

  it("a page that comes on screen goes ahead of the margin's pages that wait", async () => {
    const { started, drawing, end } = recorder();
    let scrolled = false;
    const handles = [
      queueRender("view", () => 500, drawing("margin 1")),
      queueRender("view", () => 600, drawing("margin 2")),
      queueRender("view", () => 700, drawing("margin 3")),
      queueRender("view", () => (scrolled ? 0 : 800), drawing("scrolled to")),
    ];
    await tick();
    expect(started).toEqual(["margin 1", "margin 2"]);
    scrolled = true;
    await end("margin 1");
    expect(started.at(-1)).toBe("scrolled to");
    await end("margin 2");
    // margin 3 waits for the page on screen.
    expect(started).toHaveLength(3);
    await end("scrolled to");
    expect(started.at(-1)).toBe("margin 3");
    await end("margin 3");
    await Promise.all(handles.map((h) => h.promise));
  });

  it("takes a cancelled drawing out of line before it starts, and cancels one that runs", async () => {
    const { started, drawing, end } = recorder();
    const a = queueRender("view", () => 0, drawing("a"));
    const b = queueRender("view", () => 0, drawing("b"));
    const c = queueRender("view", () => 0, drawing("c"));
    await tick();
    expect(started).toEqual(["a", "b"]);
    c.cancel();
    const outcome = await c.promise.catch((e: unknown) => e);
    expect(isRenderCancelled(outcome)).toBe(true);
    a.cancel();
    expect(isRenderCancelled(await a.promise.catch((e: unknown) => e))).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    await end("b");
    await b.promise;
    expect(started).toEqual(["a", "b"]);
  });

  it("a drawing that throws as it starts fails alone and frees its turn", async () => {
    const { started, drawing, end } = recorder();
    const broken = queueRender("view", () => 0, () => {
      throw new Error("no canvas");
    });
    await expect(broken.promise).rejects.toThrow("no canvas");
    const next = queueRender("view", () => 0, drawing("next"));
    await tick();
    expect(started).toEqual(["next"]);
    await end("next");
    await next.promise;
  });

  it("starts nothing more until the frame with a new on-screen picture is painted", async () => {
    // Frames come by hand: what a frame's callbacks run lands before its paint.
    const frames: FrameRequestCallback[] = [];
    const g = globalThis as { requestAnimationFrame?: unknown; cancelAnimationFrame?: unknown };
    g.requestAnimationFrame = (cb: FrameRequestCallback) => frames.push(cb);
    g.cancelAnimationFrame = () => {};
    try {
      const { started, drawing, end } = recorder();
      const page = queueRender("view", () => 0, drawing("page on screen"));
      const margin = queueRender("view", () => 400, drawing("page in the margin"));
      const thumb = queueRender("thumb", () => 0, drawing("thumb"));
      await tick();
      expect(started).toEqual(["page on screen"]);
      await end("page on screen");
      expect(started).toEqual(["page on screen"]);
      expect(frames).toHaveLength(1);
      frames.shift()!(0);
      // The frame's own callbacks start nothing; the task after its paint does.
      expect(started).toEqual(["page on screen"]);
      await tick();
      expect(started).toEqual(["page on screen", "page in the margin", "thumb"]);
      // A page off screen doesn't hold the next drawing back for a frame.
      await end("page in the margin");
      await end("thumb");
      expect(frames).toHaveLength(0);
      await Promise.all([page.promise, margin.promise, thumb.promise]);
    } finally {
      delete g.requestAnimationFrame;
      delete g.cancelAnimationFrame;
    }
  });
});
