// @vitest-environment jsdom
// What the frame renders first: Home at once when the host told of no file
// waiting, and straight into opening when it told of one, with Home never
// drawn on the way to the editor; a file that fails brings Home with its
// error. Each test loads the frame afresh: its start runs once per page load.
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The host's side: the take of the launch files and the file reads; every
// other command fails the way an unknown one does.
let launchPaths: string[] = [];
function fakeInvoke(name: string, payload?: unknown): Promise<unknown> {
  const path = (payload as { path?: string } | undefined)?.path ?? "";
  switch (name) {
    case "get_launch_files":
      return Promise.resolve(launchPaths.splice(0));
    case "read_file":
      return path.endsWith("broken.pdf")
        ? Promise.reject("No such file or directory")
        : Promise.resolve(new Uint8Array([37, 80, 68, 70]));
    case "get_recent_files":
    case "add_recent_file":
    case "recovery_list":
      return Promise.resolve([]);
    case "plugin:event|listen":
      return Promise.resolve(1);
    default:
      return Promise.reject(`Command ${name} not found`);
  }
}

// A document is its path; the editor is a stand-in.
vi.mock("../src/core/loader", () => ({
  openPdfDoc: async (path: string, read: Promise<Uint8Array>) => {
    await read;
    return { id: `doc ${path}`, path, title: path.split("/").pop(), pages: [], overlays: {}, sources: {}, dirty: false };
  },
}));
vi.mock("../src/core/renderer/drawingAhead", () => ({ drawFirstPageAhead: async () => {} }));
vi.mock("../src/shell/pageChunks", () => {
  const EditorPane = () => <div className="editor-pane" />;
  const none = () => new Promise<never>(() => {});
  return {
    loadEditor: async () => ({ EditorPane }),
    loadTools: none,
    loadSignatures: none,
    loadSettings: none,
    preloadPages: () => {},
  };
});

beforeEach(() => {
  vi.resetModules();
  launchPaths = [];
  localStorage.clear();
  Object.defineProperty(window, "__VNO__", {
    value: { invoke: fakeInvoke, listen: async () => () => {} },
    configurable: true,
  });
});
afterEach(() => {
  cleanup();
  delete (window as { __VNO__?: unknown }).__VNO__;
  delete (window as { __VNO_LAUNCH_FILES__?: unknown }).__VNO_LAUNCH_FILES__;
  delete (window as { __VNO_SANDBOX_OFF__?: unknown }).__VNO_SANDBOX_OFF__;
});

/** Renders the frame the way the start script does, noting whether Home ever showed. */
async function startFrame(told?: string[]) {
  if (told) Object.defineProperty(window, "__VNO_LAUNCH_FILES__", { value: Object.freeze(told), configurable: true });
  const { DocsProvider } = await import("../src/core/docsStore");
  const { App } = await import("../src/shell/App");
  const seen = { home: false };
  const note = () => {
    if (document.querySelector(".home-pane")) seen.home = true;
  };
  const watch = new MutationObserver(note);
  watch.observe(document.body, { childList: true, subtree: true });
  const view = render(
    <DocsProvider>
      <App />
    </DocsProvider>,
  );
  note();
  const first = {
    home: !!view.container.querySelector(".home-pane"),
    opening: view.container.querySelector(".opening-pane")?.textContent ?? null,
    activeNav: view.container.querySelector(".nav-btn.active")?.textContent ?? null,
  };
  return { view, first, seen, stop: () => watch.disconnect() };
}

describe("the frame's first render", () => {
  it("is Home at once when no file waits", async () => {
    const { view, first } = await startFrame();
    expect(first).toEqual({ home: true, opening: null, activeNav: "Home" });
    await act(async () => {});
    expect(view.container.querySelector(".home-pane")).not.toBeNull();
  });

  it("goes straight into the files the host told of, and Home never shows on the way", async () => {
    // (One file: Vitest hands a second load started in the same turn the real loader.)
    launchPaths = ["/d/a.pdf"];
    const { view, first, seen, stop } = await startFrame(["/d/a.pdf"]);
    expect(first).toEqual({ home: false, opening: "Opening…", activeNav: null });
    await vi.waitFor(() => expect(view.container.querySelector(".editor-pane")).not.toBeNull());
    stop();
    expect(seen.home).toBe(false);
    expect(view.container.querySelector(".nav-btn.active")?.textContent).toBe("Editor1");
  });

  it("shows Home with the error when the file it opened into can't be opened", async () => {
    launchPaths = ["/d/broken.pdf"];
    const { view, first } = await startFrame(["/d/broken.pdf"]);
    expect(first.home).toBe(false);
    await vi.waitFor(() => expect(view.container.querySelector(".home-pane")).not.toBeNull());
    expect(view.container.querySelector(".toast-error")?.textContent).toMatch(
      /^Couldn't open broken\.pdf: No such file or directory/,
    );
    expect(view.container.querySelector(".opening-pane")).toBeNull();
    expect(view.container.querySelectorAll(".doc-tab")).toHaveLength(0);
  });

  it("shows Home when the take hands out nothing (a reload after the files were taken)", async () => {
    const { view, first } = await startFrame(["/d/a.pdf"]);
    expect(first.home).toBe(false);
    await vi.waitFor(() => expect(view.container.querySelector(".home-pane")).not.toBeNull());
    expect(view.container.querySelector(".editor-pane")).toBeNull();
    expect(view.container.querySelector(".toast-error")).toBeNull();
  });

  it("says so in the window when the host runs the page without its sandbox, and only then", async () => {
    const { view } = await startFrame();
    await act(async () => {});
    expect(view.container.querySelector(".toast-error")).toBeNull();
    cleanup();
    vi.resetModules();
    Object.defineProperty(window, "__VNO_SANDBOX_OFF__", { value: "bubblewrap is not installed", configurable: true });
    const again = await startFrame();
    await vi.waitFor(() =>
      expect(again.view.container.querySelector(".toast-error")?.textContent).toContain(
        "Vornelo PDF is running without its sandbox (bubblewrap is not installed)",
      ),
    );
  });
});
