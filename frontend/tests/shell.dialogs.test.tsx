// @vitest-environment jsdom
// The restore offer and the Home page's recent files, in a real documents store.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { gate, host, resetHost, saveInvoke } from "./support/saveHost";

vi.mock("../src/bridge", () => ({ invoke: (...a: Parameters<typeof saveInvoke>) => saveInvoke(...a) }));

import { DocsProvider, useDocs, type DocsStore } from "../src/core/docsStore";
import type { RecoverySnapshot } from "../src/core/saving/recoveryClient";
import { HomePane } from "../src/shell/HomePane";
import { RestoreDialog } from "../src/shell/RestoreDialog";

let store!: DocsStore;
function Probe() {
  store = useDocs();
  return null;
}

function snapshot(id: string, title: string): RecoverySnapshot {
  return {
    version: 1,
    id,
    title,
    savedAt: 1_700_000_000_000,
    blobs: [],
    sources: [],
    pages: [{ kind: "blank", key: `${id}-p`, width: 612, height: 792, rotation: 0 }],
    overlays: [],
    textEdits: [],
    formValues: [],
  };
}

beforeEach(() => resetHost());
afterEach(() => cleanup());

describe("the restore offer", () => {
  it("ignores Escape and the backdrop while the restore runs, then reports every restored document", async () => {
    const deleting = gate();
    host.before["recovery_delete"] = () => deleting.wait;
    const onDone = vi.fn();
    for (const s of [snapshot("a", "a.pdf"), snapshot("b", "b.pdf"), snapshot("c", "c.pdf")]) host.docs.set(s.id, JSON.stringify(s));
    render(
      <DocsProvider>
        <Probe />
        <RestoreDialog snaps={[snapshot("a", "a.pdf"), snapshot("c", "c.pdf"), snapshot("b", "b.pdf")]} onDone={onDone} />
      </DocsProvider>,
    );
    // c is left unticked: its snapshot is deleted, and the walk waits there.
    fireEvent.click(screen.getAllByRole("checkbox")[1]!);
    fireEvent.click(screen.getByRole("button", { name: "Restore 2 documents" }));
    await vi.waitFor(() => expect(store.docs).toHaveLength(1));

    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.mouseDown(document.querySelector(".modal-backdrop")!);
    expect(onDone).not.toHaveBeenCalled();

    await act(async () => deleting.open());
    await vi.waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    expect(onDone).toHaveBeenCalledWith(2);
    expect(store.docs.map((d) => d.title)).toEqual(["a.pdf", "b.pdf"]);
    // The restored documents' snapshots stay until their own autosaves replace
    // them (under the same ids), so a crash right now loses nothing.
    expect(store.docs.map((d) => d.id)).toEqual(["a", "b"]);
    expect([...host.docs.keys()].sort()).toEqual(["a", "b"]);
  });

  it("still answers Escape with 0 before anything runs, deleting nothing", () => {
    const onDone = vi.fn();
    render(
      <DocsProvider>
        <RestoreDialog snaps={[snapshot("a", "a.pdf")]} onDone={onDone} />
      </DocsProvider>,
    );
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onDone).toHaveBeenCalledWith(0);
    expect(host.calls.some((c) => c.name === "recovery_delete")).toBe(false);
  });
});

describe("the Home page", () => {
  function home(on: { open?: () => void; create?: () => void } = {}) {
    return render(
      <DocsProvider>
        <Probe />
        <HomePane dragging={false} onOpen={on.open ?? (() => {})} onNew={on.create ?? (() => {})} onTool={() => {}} />
      </DocsProvider>,
    );
  }

  it("opens a recent file from its focused row with Enter or Space, not from its remove button", async () => {
    host.recent = ["/d/a.pdf"];
    home();
    // The row names its file in its tool tip.
    const row = await vi.waitFor(() => {
      const el = document.querySelector<HTMLElement>('[data-tooltip="/d/a.pdf"]');
      if (!el) throw new Error("the recent row is not shown");
      return el;
    });
    // Each open asks the host which file the path is (a second one joins the first's reading).
    const reads = () => host.calls.filter((c) => c.name === "file_identities" && JSON.stringify(c.payload).includes("/d/a.pdf")).length;

    row.focus();
    fireEvent.keyDown(row, { key: "Enter" });
    await vi.waitFor(() => expect(reads()).toBe(1));
    fireEvent.keyDown(row, { key: " " });
    await vi.waitFor(() => expect(reads()).toBe(2));

    fireEvent.keyDown(screen.getByRole("button", { name: "Remove from recent" }), { key: "Enter" });
    fireEvent.keyDown(row, { key: "a" });
    await act(async () => {});
    expect(reads()).toBe(2);
  });

  it("runs only the drop zone's button that has the focus when Enter is pressed on it", () => {
    const open = vi.fn();
    const create = vi.fn();
    home({ open, create });
    fireEvent.keyDown(screen.getByRole("button", { name: "New blank PDF" }), { key: "Enter" });
    expect(open).not.toHaveBeenCalled();
    const zone = document.querySelector(".drop-zone") as HTMLElement;
    fireEvent.keyDown(zone, { key: "Enter" });
    expect(open).toHaveBeenCalledTimes(1);
  });
});
