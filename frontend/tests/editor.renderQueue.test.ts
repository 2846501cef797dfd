import { describe, expect, it } from "vitest";
import { isRenderCancelled } from "../src/editor/pageRender";
import type { RenderHandle } from "../src/editor/pageRender";
import { queueRender } from "../src/editor/renderQueue";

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
  const end = async (name: string) => {
    finish.get(name)!();
    await new Promise((r) => setTimeout(r, 0));
  };
  return { started, drawing, end };
}

describe("the drawing queue", () => {
  it("draws viewer pages before thumbnails, nearest first, two at a time", async () => {
    const { started, drawing, end } = recorder();
    const handles = [
      queueRender("thumb", () => 0, drawing("thumb 1")),
      queueRender("view", () => 0, drawing("page on screen")),
      queueRender("view", () => 900, drawing("page far below")),
      queueRender("view", () => 300, drawing("page just below")),
      queueRender("thumb", () => 0, drawing("thumb 2")),
    ];
    // The first thumbnail went while nothing else waited; after it, viewer pages only.
    expect(started).toEqual(["thumb 1", "page on screen", "page far below"]);
    await end("page on screen");
    expect(started.at(-1)).toBe("page just below");
    // No viewer page waits any more: the next thumbnail may go beside the running ones.
    expect(started).toHaveLength(4);
    await end("thumb 1");
    expect(started.at(-1)).toBe("thumb 2");
    await end("page far below");
    await end("page just below");
    await end("thumb 2");
    await Promise.all(handles.map((h) => h.promise));
  });

  it("takes a cancelled drawing out of line before it starts, and cancels one that runs", async () => {
    const { started, drawing, end } = recorder();
    const a = queueRender("view", () => 0, drawing("a"));
    const b = queueRender("view", () => 0, drawing("b"));
    const c = queueRender("view", () => 0, drawing("c"));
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
    expect(started).toEqual(["next"]);
    await end("next");
    await next.promise;
  });
});
