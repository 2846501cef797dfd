// @vitest-environment jsdom
// What the editor's first frame leaves out (the page rail's thumbnails, the
// side panel's content) comes once the start's first picture is painted, and
// at once, without an empty first render, where no start is under way.
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../src/bridge", () => ({
  launchFilesWaiting: () => [],
  listen: async () => () => {},
  invoke: async (name: string) => {
    if (name === "get_launch_files") return ["/d/a.pdf"];
    if (name === "read_file") return new Uint8Array([1, 2, 3]);
    throw `Command ${name} not found`;
  },
}));
vi.mock("../src/core/loader", () => ({
  openPdfDoc: async (path: string) => ({ path }),
}));

type LaunchOpen = typeof import("../src/core/launchOpen");
type StartupShown = typeof import("../src/editor/panels/useStartupShown");

const frames: FrameRequestCallback[] = [];
const runFrame = () => frames.splice(0).forEach((cb) => cb(0));

async function load(): Promise<{ launch: LaunchOpen; shown: StartupShown }> {
  const launch = await import("../src/core/launchOpen");
  return { launch, shown: await import("../src/editor/panels/useStartupShown") };
}

function Panel({ hook, renders }: { hook: () => boolean; renders: boolean[] }) {
  const shown = hook();
  renders.push(shown);
  return <div data-testid="panel">{shown ? "thumbnails" : ""}</div>;
}

beforeEach(() => {
  vi.resetModules();
  globalThis.requestAnimationFrame = (cb) => frames.push(cb);
});
afterEach(() => {
  cleanup();
  delete (globalThis as { requestAnimationFrame?: unknown }).requestAnimationFrame;
  frames.length = 0;
  vi.useRealTimers();
});

describe("parts held back from the editor's first frame", () => {
  it("are there from the first render where no start is under way", async () => {
    const { shown } = await load();
    const renders: boolean[] = [];
    const view = render(<Panel hook={shown.useStartupShown} renders={renders} />);
    expect(view.getByTestId("panel").textContent).toBe("thumbnails");
    expect(renders).toEqual([true]);
  });

  it("come once the start's first picture has been painted", async () => {
    const launch = await import("../src/core/launchOpen");
    void launch.launchFiles();
    const { shown } = await load();
    const renders: boolean[] = [];
    const view = render(<Panel hook={shown.useStartupShown} renders={renders} />);
    expect(view.getByTestId("panel").textContent).toBe("");

    // Drawn but not yet painted: still held back.
    launch.pictureDrawn();
    runFrame();
    await act(async () => {});
    expect(view.getByTestId("panel").textContent).toBe("");

    await act(async () => {
      runFrame();
      // The painted frame's task, then the waiting work.
      await new Promise((resolve) => setTimeout(resolve, 5));
    });
    expect(view.getByTestId("panel").textContent).toBe("thumbnails");
    // A second editor (another tab) builds them at once.
    const later: boolean[] = [];
    render(<Panel hook={shown.useStartupShown} renders={later} />);
    expect(later).toEqual([true]);
  });

  it("come after the start's wait cap when no picture is ever drawn", async () => {
    vi.useFakeTimers();
    const launch = await import("../src/core/launchOpen");
    void launch.launchFiles();
    const { shown } = await load();
    const view = render(<Panel hook={shown.useStartupShown} renders={[]} />);
    await act(() => vi.advanceTimersByTimeAsync(launch.startupWaitCapMs - 1));
    expect(view.getByTestId("panel").textContent).toBe("");
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(view.getByTestId("panel").textContent).toBe("thumbnails");
  });
});
