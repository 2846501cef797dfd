// Files named at launch start opening before the frame renders, and the
// frame's own open takes those loads over; work that only helps later waits
// for the start's first painted picture. Each test loads the module afresh:
// the launch files are asked for once per page load.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const calls: string[] = [];
let launchPaths: string[] = [];
// What later launches handed the host, waiting to be taken.
const laterPaths: string[] = [];
// What the host told the page at document start.
let waitingPaths: string[] = [];
const hostEvents = new Map<string, (e: { payload: unknown }) => void>();
vi.mock("../src/bridge", () => ({
  launchFilesWaiting: () => waitingPaths,
  listen: async (event: string, handler: (e: { payload: unknown }) => void) => {
    hostEvents.set(event, handler);
    return () => hostEvents.delete(event);
  },
  invoke: async (name: string, payload?: { path?: string }) => {
    // The file's state is asked for with every read; the order of reads is what these tests follow.
    if (name === "file_state") return null;
    calls.push(payload?.path ? `${name} ${payload.path}` : name);
    if (name === "get_launch_files") return launchPaths;
    if (name === "take_later_files") return laterPaths.splice(0);
    if (name === "read_file") {
      if (payload?.path?.endsWith("broken.pdf")) throw "Couldn't read it";
      return new Uint8Array([1, 2, 3]);
    }
    throw `Command ${name} not found`;
  },
}));

// The loader stands in: a document is its path and the bytes it was handed.
const destroyed: string[] = [];
vi.mock("../src/core/loader", () => ({
  openPdfDoc: async (path: string, read: Promise<Uint8Array>) => ({ path, bytes: [...(await read)] }),
}));
vi.mock("../src/core/docLifecycle", () => ({
  destroySession: (doc: { path: string }) => destroyed.push(doc.path),
}));

type LaunchOpen = typeof import("../src/core/launchOpen");
let mod: LaunchOpen;
const frames: FrameRequestCallback[] = [];
const runFrame = () => frames.splice(0).forEach((cb) => cb(0));

beforeEach(async () => {
  vi.resetModules();
  calls.length = 0;
  destroyed.length = 0;
  hostEvents.clear();
  launchPaths = [];
  laterPaths.length = 0;
  waitingPaths = [];
  globalThis.requestAnimationFrame = (cb) => frames.push(cb);
  mod = await import("../src/core/launchOpen");
});
afterEach(() => {
  delete (globalThis as { requestAnimationFrame?: unknown }).requestAnimationFrame;
  frames.length = 0;
  vi.useRealTimers();
});

describe("launch files", () => {
  it("are asked for once, and each PDF among them starts reading at once", async () => {
    launchPaths = ["/d/a.pdf", "/d/notes.txt", "/d/b.PDF"];
    const [first, second] = await Promise.all([mod.launchFiles(), mod.launchFiles()]);
    expect(first).toEqual(launchPaths);
    expect(second).toBe(first);
    expect(calls).toEqual(["get_launch_files", "read_file /d/a.pdf", "read_file /d/b.PDF"]);
  });

  it("hands each load over once, to the open of the same path; the file is read only by it", async () => {
    launchPaths = ["/d/a.pdf"];
    await mod.launchFiles();
    expect(mod.takeLaunchOpen("/d/A.pdf")).toBeUndefined();
    const load = mod.takeLaunchOpen("/d/a.pdf");
    expect(mod.takeLaunchOpen("/d/a.pdf")).toBeUndefined();
    await expect(load).resolves.toEqual({ path: "/d/a.pdf", bytes: [1, 2, 3] });
    expect(calls.filter((c) => c.startsWith("read_file"))).toEqual(["read_file /d/a.pdf"]);
  });

  it("a load that fails fails for whoever takes it over, with the host's text", async () => {
    launchPaths = ["/d/broken.pdf"];
    await mod.launchFiles();
    await expect(mod.takeLaunchOpen("/d/broken.pdf")).rejects.toBe("Couldn't read it");
  });

  it("a load nobody takes over is freed", async () => {
    launchPaths = ["/d/b.pdf"];
    await mod.launchFiles();
    mod.dropLaunchOpens();
    await vi.waitFor(() => expect(destroyed).toEqual(["/d/b.pdf"]));
    expect(mod.takeLaunchOpen("/d/b.pdf")).toBeUndefined();
  });

  it("the PDFs the host said were waiting start reading before the take is answered", async () => {
    waitingPaths = launchPaths = ["/d/a.pdf", "/d/notes.txt", "/d/a.pdf"];
    expect(mod.launchOpensFiles()).toBe(true);
    const taken = mod.launchFiles();
    expect(calls).toEqual(["get_launch_files", "read_file /d/a.pdf", "read_file /d/a.pdf"]);
    await expect(taken).resolves.toEqual(launchPaths);
    // Each path was read as often as it was named, and no more once answered.
    expect(calls.filter((c) => c.startsWith("read_file"))).toHaveLength(2);
    // (Vitest hands a second load started in the same turn the real loader, so
    // these loads are counted, not awaited.)
    expect(mod.takeLaunchOpen("/d/a.pdf")).toBeDefined();
    expect(mod.takeLaunchOpen("/d/a.pdf")).toBeDefined();
    expect(mod.takeLaunchOpen("/d/a.pdf")).toBeUndefined();
  });

  it("what the take hands out decides: a told file it doesn't hand out is freed, one it adds opens", async () => {
    // A reload that raced the take is told of a file another load has taken.
    waitingPaths = ["/d/gone.pdf"];
    launchPaths = ["/d/late.pdf"];
    await expect(mod.launchFiles()).resolves.toEqual(["/d/late.pdf"]);
    expect(calls).toEqual(["get_launch_files", "read_file /d/gone.pdf", "read_file /d/late.pdf"]);
    expect(mod.takeLaunchOpen("/d/late.pdf")).toBeDefined();
    mod.dropLaunchOpens();
    await vi.waitFor(() => expect(destroyed).toEqual(["/d/gone.pdf"]));
  });

  it("a start opens files only when the host told of a PDF or an image", () => {
    const cases: [string[], boolean][] = [
      [[], false],
      [["/d/notes.txt"], false],
      [["/d/scan.PNG"], true],
      [["/d/notes.txt", "/d/b.PDF"], true],
    ];
    for (const [told, opens] of cases) {
      waitingPaths = told;
      expect(mod.launchOpensFiles(), told.join()).toBe(opens);
    }
  });

  it("a failed ask counts as no launch files", async () => {
    const bridge = await import("../src/bridge");
    vi.spyOn(bridge, "invoke").mockRejectedValueOnce("no host");
    await expect(mod.launchFiles()).resolves.toEqual([]);
  });
});

describe("files from later launches", () => {
  it("are taken from the host once listening begins and at each event, then wait for the frame", async () => {
    // Handed over while the page wasn't listening yet: no event reached it.
    laterPaths.push("/d/early.pdf");
    mod.listenLaterFiles();
    await vi.waitFor(() => expect(calls).toContain("take_later_files"));
    const send = async (paths: string[]) => {
      laterPaths.push(...paths);
      hostEvents.get("open-files")!({ payload: paths });
      await new Promise((r) => setTimeout(r, 0));
    };
    await send(["/d/second.pdf"]);
    const got: string[][] = [];
    const stop = mod.onLaterFiles((paths) => got.push(paths));
    expect(got).toEqual([["/d/early.pdf"], ["/d/second.pdf"]]);
    await send(["/d/later.pdf"]);
    expect(got.at(-1)).toEqual(["/d/later.pdf"]);
    // An event with nothing left to take opens nothing twice.
    hostEvents.get("open-files")!({ payload: ["/d/later.pdf"] });
    await new Promise((r) => setTimeout(r, 0));
    expect(got).toHaveLength(3);
    stop();
    await send(["/d/after.pdf"]);
    expect(got).toHaveLength(3);
  });
});

describe("work that waits for the start's first picture", () => {
  it("runs at once where no start is under way", () => {
    const ran: string[] = [];
    mod.afterStartupOpen(() => ran.push("fonts"));
    expect(ran).toEqual(["fonts"]);
  });

  it("waits for the first picture to be painted, not just drawn", async () => {
    launchPaths = ["/d/a.pdf"];
    void mod.launchFiles();
    const ran: string[] = [];
    mod.afterStartupOpen(() => ran.push("fonts"));
    void mod.startupOpenDone().then(() => ran.push("panes"));
    mod.pictureDrawn();
    mod.pictureDrawn();
    runFrame();
    await Promise.resolve();
    expect(ran).toEqual([]);
    runFrame();
    await vi.waitFor(() => expect(ran).toEqual(["fonts", "panes"]));
    expect(frames).toHaveLength(0);
    // Once released, later work runs at once.
    mod.afterStartupOpen(() => ran.push("later"));
    expect(ran.at(-1)).toBe("later");
  });

  it("goes when the start opens nothing, or after the cap when no picture comes", async () => {
    void mod.launchFiles();
    const ran: string[] = [];
    mod.afterStartupOpen(() => ran.push("settled"));
    mod.startupOpenSettled();
    await vi.waitFor(() => expect(ran).toEqual(["settled"]));

    vi.resetModules();
    vi.useFakeTimers();
    mod = await import("../src/core/launchOpen");
    void mod.launchFiles();
    mod.afterStartupOpen(() => ran.push("capped"));
    await vi.advanceTimersByTimeAsync(mod.startupWaitCapMs - 1);
    expect(ran).toEqual(["settled"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(ran).toEqual(["settled", "capped"]);
  });
});
