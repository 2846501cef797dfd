// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { gate, host, resetHost, saveInvoke } from "./support/saveHost";

vi.mock("../src/bridge", () => ({ invoke: (...a: Parameters<typeof saveInvoke>) => saveInvoke(...a) }));

import type { SignaturesStore } from "../src/core/signatures";
import { SignaturesProvider, useSignatures } from "../src/core/signatures";
import { DocsProvider } from "../src/core/docsStore";
import { useNotice } from "../src/core/docs/notice";
import { SignaturesPane } from "../src/signatures/SignaturesPane";
import { useSignatureSave } from "../src/signatures/useSignatureSave";
import { SignToolPanel } from "../src/editor/panels/SignToolPanel";

let store!: SignaturesStore;
function Probe() {
  store = useSignatures();
  return null;
}

// The "PNG" of each test signature carries its pixel size in its first two
// bytes; a first byte of 0 does not decode.
const png = (w: number, h: number) => new Uint8Array([w, h, 1, 2, 3]);
let urls = 0;
const revoked: string[] = [];

beforeEach(() => {
  resetHost();
  urls = 0;
  revoked.length = 0;
  vi.stubGlobal("createImageBitmap", async (blob: Blob) => {
    // jsdom's Blob has no arrayBuffer(); its FileReader reads it.
    const buffer = await new Promise<ArrayBuffer>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as ArrayBuffer);
      reader.readAsArrayBuffer(blob);
    });
    const [w, h] = new Uint8Array(buffer);
    if (!w) throw new Error("The source image could not be decoded.");
    return { width: w, height: h, close() {} };
  });
  vi.spyOn(URL, "createObjectURL").mockImplementation(() => `blob:sig-${++urls}`);
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((u: string) => void revoked.push(u));
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function stored(id: string, bytes: Uint8Array) {
  const path = `/sig/${id}.png`;
  host.files.set(path, bytes);
  host.signatures.push({ id, path, created: Number(id) });
}

async function mount() {
  render(
    <SignaturesProvider>
      <Probe />
    </SignaturesProvider>,
  );
  await vi.waitFor(() => expect(store.loading).toBe(false));
}

describe("the signature library", () => {
  it("lists at mount, leaves out what fails to load, and activates the first", async () => {
    stored("30", png(40, 20));
    stored("20", png(0, 0));
    stored("10", png(8, 6));
    host.signatures.push({ id: "5", path: "/sig/missing.png", created: 5 });
    await mount();
    expect(store.signatures.map((s) => [s.id, s.w, s.h])).toEqual([["30", 40, 20], ["10", 8, 6]]);
    expect(store.active?.id).toBe("30");
    expect(store.signatures[0]!.bytes).toEqual(png(40, 20));
  });

  it("answers the chosen signature once the start's list is read, never before", async () => {
    stored("30", png(40, 20));
    const read = gate();
    host.before["read_file"] = () => read.wait;
    render(
      <SignaturesProvider>
        <Probe />
      </SignaturesProvider>,
    );
    let got: string | null | undefined;
    void store.whenLoaded().then((s) => (got = s?.id ?? null));
    await vi.waitFor(() => expect(host.calls.some((c) => c.name === "read_file")).toBe(true));
    expect(got).toBeUndefined();
    await act(async () => read.open());
    await vi.waitFor(() => expect(got).toBe("30"));
    // Once read, at once; with none left, nothing.
    await act(async () => store.remove("30"));
    expect(await store.whenLoaded()).toBeNull();
  });

  it("reads a PNG's size from its header without decoding it", async () => {
    const { pngSize } = await import("../src/core/signatures");
    const header = (w: number, h: number, type = "IHDR") => {
      const b = new Uint8Array(33);
      b.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]);
      b.set([...type].map((c) => c.charCodeAt(0)), 12);
      new DataView(b.buffer).setUint32(16, w);
      new DataView(b.buffer).setUint32(20, h);
      return b;
    };
    expect(pngSize(header(640, 90000))).toEqual({ w: 640, h: 90000 });
    expect(pngSize(header(0, 5))).toBeNull();
    expect(pngSize(header(5, 5, "IEND"))).toBeNull();
    expect(pngSize(png(40, 20))).toBeNull();
    expect(pngSize(header(5, 5).subarray(0, 20))).toBeNull();
  });

  it("finishes loading empty when the list fails", async () => {
    host.fail["list_signatures"] = "Couldn't read the signatures folder";
    await mount();
    expect(store.signatures).toEqual([]);
    expect(store.active).toBeNull();
  });

  it("keeps a signature added before the start-up list arrives, and drops one removed meanwhile", async () => {
    stored("10", png(8, 6));
    stored("20", png(9, 9));
    const listed = gate();
    // The list is answered at once; loading its files waits.
    host.before["read_file"] = (call) => ((call.payload as { path: string }).path === "/sig/10.png" ? listed.wait : undefined);
    render(
      <SignaturesProvider>
        <Probe />
      </SignaturesProvider>,
    );
    await vi.waitFor(() => expect(host.calls.some((c) => c.name === "list_signatures")).toBe(true));
    await act(async () => store.add(png(50, 25)));
    const added = store.signatures[0]!;
    await act(async () => store.remove("20"));
    listed.open();
    await vi.waitFor(() => expect(store.loading).toBe(false));
    expect(store.signatures.map((s) => s.id)).toEqual([added.id, "10"]);
    expect(store.activeId).toBe(added.id);
  });

  it("adds a new signature first and active; removing the active one makes the first remaining active", async () => {
    stored("10", png(8, 6));
    stored("20", png(9, 9));
    await mount();
    await act(async () => store.add(png(50, 25)));
    const added = store.signatures[0]!;
    expect(store.signatures).toHaveLength(3);
    expect(store.activeId).toBe(added.id);
    expect(host.calls.find((c) => c.name === "save_signature")!.payload).toEqual(png(50, 25));

    await act(async () => store.remove(added.id));
    expect(store.signatures.map((s) => s.id)).toEqual(["10", "20"]);
    expect(store.activeId).toBe("10");
    expect(revoked).toEqual([added.url]);

    // A failed delete leaves the list as it was.
    host.fail["delete_signature"] = "Couldn't delete the signature";
    await act(async () => expect(store.remove("20")).rejects.toBe("Couldn't delete the signature"));
    expect(store.signatures).toHaveLength(2);
    delete host.fail["delete_signature"];
    await act(async () => store.remove("20"));
    await act(async () => store.remove("10"));
    expect(store.active).toBeNull();
  });
});

describe("the signatures page", () => {
  let save!: ReturnType<typeof useSignatureSave>;
  let toast: { kind: string; text: string } | null = null;
  function SaveProbe() {
    save = useSignatureSave();
    toast = useNotice().toast;
    return null;
  }
  async function page() {
    render(
      <DocsProvider>
        <SignaturesProvider>
          <Probe />
          <SaveProbe />
          <SignaturesPane />
        </SignaturesProvider>
      </DocsProvider>,
    );
    await vi.waitFor(() => expect(store.loading).toBe(false));
  }
  const tiles = () => [...document.querySelectorAll<HTMLElement>(".sig-tile")];

  it("picks a signature by its tile; deleting is at once and never picks the tile", async () => {
    stored("20", png(9, 9));
    stored("10", png(8, 6));
    await page();
    expect(tiles().map((t) => [t.dataset.id, t.getAttribute("aria-pressed")])).toEqual([["20", "true"], ["10", "false"]]);
    fireEvent.click(tiles()[1]!);
    expect(store.activeId).toBe("10");
    expect(tiles()[1]!.textContent).toContain("In use");

    fireEvent.click(tiles()[0]!.querySelector("button[aria-label='Delete signature']")!);
    await vi.waitFor(() => expect(tiles()).toHaveLength(1));
    expect(store.activeId).toBe("10");
    fireEvent.click(tiles()[0]!.querySelector("button[aria-label='Delete signature']")!);
    await vi.waitFor(() =>
      expect(screen.getByText("None yet. Create one above, then use the Sign tool in the editor to place it.")).toBeTruthy(),
    );
    expect(store.activeId).toBeNull();
  });

  it("saves what a panel produces, says when there is nothing, and passes on the host's refusal", async () => {
    await page();
    let ok: boolean | undefined;
    await act(async () => void (ok = await save.save(async () => null)));
    expect([ok, toast]).toEqual([false, { kind: "error", text: "Nothing to save yet." }]);

    host.fail["save_signature"] = "Couldn't save signature: No space left on device (os error 28)";
    await act(async () => void (ok = await save.save(async () => png(30, 10))));
    expect([ok, toast?.text, store.signatures.length]).toEqual([false, "Couldn't save signature: No space left on device (os error 28)", 0]);

    delete host.fail["save_signature"];
    await act(async () => void (ok = await save.save(async () => png(30, 10))));
    expect([ok, toast]).toEqual([true, { kind: "info", text: "Signature saved" }]);
    expect(store.active?.w).toBe(30);
    expect(save.saving).toBe(false);
  });

  it("starts in Draw, and a mode change drops the panel left", async () => {
    await page();
    expect(document.querySelector("canvas.sig-pad")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Type" }));
    expect(document.querySelector("canvas.sig-pad")).toBeNull();
    const name = screen.getByPlaceholderText("Type your name");
    fireEvent.change(name, { target: { value: "   " } });
    const saveButton = screen.getByRole("button", { name: "Save signature" }) as HTMLButtonElement;
    expect(saveButton.disabled).toBe(true);
    fireEvent.change(name, { target: { value: " Ada " } });
    expect(saveButton.disabled).toBe(false);
    expect([...document.querySelectorAll(".sig-font-label")].map((l) => l.textContent)).toEqual(["Great Vibes", "Allura", "Sacramento"]);
    fireEvent.click(screen.getByRole("button", { name: "Upload" }));
    expect((screen.getByRole("button", { name: "Save signature" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("No image chosen")).toBeTruthy();
  });
});

describe("the Sign tool's list", () => {
  const items = () => [...document.querySelectorAll<HTMLElement>(".sign-tool .sig-tile")];
  const noneYet = "No saved signatures yet. Create one in Signatures.";

  it("chooses the signature the tool places, the same choice the page shows", async () => {
    stored("20", png(9, 9));
    stored("10", png(8, 6));
    render(
      <SignaturesProvider>
        <Probe />
        <SignToolPanel />
      </SignaturesProvider>,
    );
    expect(screen.getByText("Click the page to place")).toBeTruthy();
    await vi.waitFor(() => expect(items()).toHaveLength(2));
    expect(items().map((i) => [i.dataset.id, i.getAttribute("aria-selected")])).toEqual([["20", "true"], ["10", "false"]]);
    fireEvent.click(items()[1]!);
    expect(store.active?.id).toBe("10");
    expect(items().map((i) => i.getAttribute("aria-selected"))).toEqual(["false", "true"]);
    // A choice made elsewhere (a new save, the Signatures page) shows here too.
    await act(async () => store.add(png(30, 10)));
    expect(items().map((i) => i.getAttribute("aria-selected"))).toEqual(["true", "false", "false"]);
    expect(screen.queryByText(noneYet)).toBeNull();
  });

  it("says there are none only once the library has answered", async () => {
    const listed = gate();
    host.before["list_signatures"] = () => listed.wait;
    render(
      <SignaturesProvider>
        <Probe />
        <SignToolPanel />
      </SignaturesProvider>,
    );
    await vi.waitFor(() => expect(host.calls.some((c) => c.name === "list_signatures")).toBe(true));
    expect(screen.queryByText(noneYet)).toBeNull();
    listed.open();
    await vi.waitFor(() => expect(screen.getByText(noneYet)).toBeTruthy());
    expect(items()).toHaveLength(0);
  });
});
