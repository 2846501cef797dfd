// @vitest-environment jsdom
// The settings page, the update card and pill, and the portable hand-over,
// against a scripted host.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Handler = (payload: unknown) => unknown;
const bridge = {
  handlers: {} as Record<string, Handler>,
  calls: [] as { name: string; payload: unknown }[],
  listeners: new Map<string, Set<(e: { event: string; payload: unknown }) => void>>(),
  emit(event: string, payload: unknown) {
    for (const h of bridge.listeners.get(event) ?? []) h({ event, payload });
  },
};

vi.mock("../src/bridge", () => ({
  invoke: async (name: string, payload?: unknown) => {
    bridge.calls.push({ name, payload });
    const h = bridge.handlers[name];
    if (!h) throw `no handler for ${name}`;
    return h(payload);
  },
  listen: async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
    const set = bridge.listeners.get(event) ?? new Set();
    set.add(handler);
    bridge.listeners.set(event, set);
    return () => set.delete(handler);
  },
  getVersion: async () => "0.2.3",
  openDialog: async (options: unknown) => (bridge.handlers.openDialog ? bridge.handlers.openDialog(options) : null),
}));

import { DocsProvider, useDocs, type DocsStore } from "../src/core/docsStore";
import { newBlankDoc } from "../src/core/loader";
import { SettingsPane, makerLine } from "../src/settings/SettingsPane";
import { resetInstallState, UpdatePill, useUpdater } from "../src/settings/updates";
import { PortableCopyDialog, resetPortableInfo, runLocalStorageImport } from "../src/settings/portable";
import { copyPercent, driveRootText, exportLocalStorage, formatDriveSize, importLocalStorage } from "../src/settings/portableData";
import { credits } from "../src/settings/credits";
import { MemoryStorage } from "./support/memoryStorage";

let store!: DocsStore;
function Probe() {
  store = useDocs();
  return null;
}

function Toast() {
  const { toast } = useDocs();
  return toast ? <div data-testid="toast">{toast.text}</div> : null;
}

const status = (available: { version: string; notes: string | null } | null) => ({ current_version: "0.2.3", available });

beforeEach(() => {
  bridge.handlers = {
    get_prefs: () => ({ usage_stats: true }),
    get_update_status: () => status(null),
    check_for_update: () => status(null),
    component_versions: () => ({ qpdf: "11.3.0", libjpeg: "2.1.5", libpng: "1.6.39", gtk: "3.24.38", webkitgtk: "2.50.1" }),
    portable_info: () => ({ portable: false, data_dir: "/home/u/.local/share/vno" }),
    list_removable_drives: () => [],
  };
  bridge.calls = [];
  bridge.listeners.clear();
  resetPortableInfo();
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  resetInstallState();
});

function page(extra?: React.ReactNode) {
  return render(
    <DocsProvider>
      <Probe />
      <Toast />
      <SettingsPane />
      {extra}
    </DocsProvider>,
  );
}

describe("usage stats", () => {
  it("sends the whole record and shows what the host stored", async () => {
    bridge.handlers.set_prefs = (p) => (p as { prefs: unknown }).prefs;
    page();
    const usage = screen.getByRole("button", { name: "Send anonymous usage stats" });
    await vi.waitFor(() => expect((usage as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(usage);
    await vi.waitFor(() => expect(bridge.calls.some((c) => c.name === "set_prefs")).toBe(true));
    expect(bridge.calls.find((c) => c.name === "set_prefs")!.payload).toEqual({ prefs: { usage_stats: false } });
    expect(usage.getAttribute("aria-pressed")).toBe("false");
  });

  it("goes back to the host's value with an error when the host doesn't take the change", async () => {
    bridge.handlers.set_prefs = () => {
      throw "Couldn't save preferences: disk full";
    };
    page();
    const usage = screen.getByRole("button", { name: "Send anonymous usage stats" });
    await vi.waitFor(() => expect((usage as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(usage);
    await vi.waitFor(() => expect(screen.getByTestId("toast").textContent).toContain("disk full"));
    expect(usage.getAttribute("aria-pressed")).toBe("true");
  });

  it("counts an unanswered get_prefs as on, and lets the switch work", async () => {
    bridge.handlers.get_prefs = () => {
      throw "no";
    };
    page();
    const usage = screen.getByRole("button", { name: "Send anonymous usage stats" });
    await vi.waitFor(() => expect((usage as HTMLButtonElement).disabled).toBe(false));
    expect(usage.getAttribute("aria-pressed")).toBe("true");
  });
});

describe("front-end preferences", () => {
  it("show what is stored and write whole records on a change", async () => {
    localStorage.setItem("vno-pdf-default-view", JSON.stringify({ zoom: "page", layout: "cover" }));
    localStorage.setItem("vno-pdf-autosave", JSON.stringify({ on: true, every: 120 }));
    page();
    expect(screen.getByRole("button", { name: "Fit page" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Cover + two" }).getAttribute("aria-pressed")).toBe("true");
    // 120 s is a value the loop takes but the row doesn't offer: nothing is marked.
    for (const label of ["15 s", "30 s", "1 min", "5 min"])
      expect(screen.getByRole("button", { name: label }).getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(screen.getByRole("button", { name: "Two pages" }));
    expect(JSON.parse(localStorage.getItem("vno-pdf-default-view")!)).toEqual({ zoom: "page", layout: "spread" });
    fireEvent.click(screen.getByRole("button", { name: "1 min" }));
    expect(JSON.parse(localStorage.getItem("vno-pdf-autosave")!)).toEqual({ on: true, every: 60 });

    const name = screen.getByRole("textbox", { name: "Your name on comments" });
    fireEvent.change(name, { target: { value: "  Ada  " } });
    expect((name as HTMLInputElement).value).toBe("  Ada  ");
    expect(localStorage.getItem("vno-pdf-author")).toBe("Ada");
  });

  it("credit the versions this build carries", async () => {
    page();
    await vi.waitFor(() => expect(screen.getByText(/^qpdf 11\.3\.0$/)).toBeTruthy());
    expect(screen.getByText("GTK 3.24.38 + WebKitGTK 2.50.1")).toBeTruthy();
    expect(await screen.findByText("Vornelo PDF v0.2.3")).toBeTruthy();
    // No address of the maker is known, so none is made up.
    expect(screen.getByText("Made by Vornelo")).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/Made by Vornelo ·|\.invalid/);
    expect(makerLine("example.org")).toBe("Made by Vornelo · example.org");
    const rows = credits({}, { "pdfjs-dist": "5.7.284" });
    expect(rows.map((r) => r.name)).toContain("PDF.js 5.7.284");
    expect(rows[0]!.name).toBe("qpdf");
  });
});

describe("updates", () => {
  it("says up to date only when asked, and shows the feed's notes as text", async () => {
    page();
    await vi.waitFor(() => expect(bridge.calls.filter((c) => c.name === "check_for_update")).toHaveLength(1));
    expect(screen.queryByText("You're on the latest version.")).toBeNull();
    fireEvent.click(await screen.findByRole("button", { name: "Check for updates" }));
    expect(await screen.findByText("You're on the latest version.")).toBeTruthy();

    bridge.handlers.check_for_update = () => status({ version: "0.3.0", notes: "<img src=x onerror=alert(1)>\nFaster" });
    fireEvent.click(await screen.findByRole("button", { name: "Check for updates" }));
    expect(await screen.findByText("Version 0.3.0 is available")).toBeTruthy();
    const notes = document.querySelector(".update-notes")!;
    expect(notes.textContent).toBe("<img src=x onerror=alert(1)>\nFaster");
    expect(notes.querySelector("img")).toBeNull();
  });

  it("reports a failed check by the button, never a silent one, and never calls it up to date", async () => {
    bridge.handlers.check_for_update = () => {
      throw "error sending request";
    };
    page();
    await vi.waitFor(() => expect(bridge.calls.some((c) => c.name === "check_for_update")).toBe(true));
    expect(await screen.findByText("Couldn't check for updates")).toBeTruthy();
    expect(screen.queryByText(/Couldn't reach/)).toBeNull();
    fireEvent.click(await screen.findByRole("button", { name: "Check for updates" }));
    expect(
      await screen.findByText("Couldn't reach the update server. Check your connection and try again."),
    ).toBeTruthy();
    expect(screen.queryByText("Vornelo PDF is up to date")).toBeNull();
    expect(screen.getByText("Couldn't check for updates")).toBeTruthy();

    // A later check that gets through says so.
    bridge.handlers.check_for_update = () => status(null);
    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    expect(await screen.findByText("Vornelo PDF is up to date")).toBeTruthy();
  });

  it("asks before installing over unsaved work, follows progress and reports a failure", async () => {
    bridge.handlers.get_update_status = () => status({ version: "0.3.0", notes: null });
    let fail!: (text: string) => void;
    bridge.handlers.download_update = () => new Promise((_, reject) => (fail = reject));
    render(
      <DocsProvider>
        <Probe />
        <UpdatePill />
      </DocsProvider>,
    );
    const button = await screen.findByRole("button", { name: "Update now" });
    expect(screen.getByText("v0.3.0 ready")).toBeTruthy();
    act(() => store.addSession({ ...newBlankDoc("a.pdf", 612, 792, 1), dirty: true }));
    fireEvent.click(button);
    expect(await screen.findByText("1 document has unsaved changes. Close Vornelo PDF and lose them?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Go back" }));
    await act(async () => {});
    expect(bridge.calls.some((c) => c.name === "download_update")).toBe(false);

    fireEvent.click(button);
    fireEvent.click(await screen.findByRole("button", { name: "Update anyway" }));
    await vi.waitFor(() => expect(bridge.calls.some((c) => c.name === "download_update")).toBe(true));
    expect(button.textContent).toContain("Downloading 0%");
    expect((button as HTMLButtonElement).disabled).toBe(true);
    act(() => bridge.emit("update-progress", 42));
    expect(button.textContent).toContain("Downloading 42%");
    act(() => bridge.emit("update-progress", 100));
    expect(button.textContent).toContain("Installing...");
    await act(async () => fail("Download request failed with status: 404 Not Found"));
    expect(await screen.findByText("Update failed: Download request failed with status: 404 Not Found")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Update now" }) as HTMLButtonElement).disabled).toBe(false);
    expect(bridge.calls.some((c) => c.name === "install_update")).toBe(false);
    // A progress event after the failure brings no dead button back.
    act(() => bridge.emit("update-progress", 100));
    expect((screen.getByRole("button", { name: "Update now" }) as HTMLButtonElement).disabled).toBe(false);
  });

  describe("asks again once the package is in, about work changed while it downloaded", () => {
    const touch = { label: "Touch", apply: <T,>(d: T) => ({ ...d }), revert: <T,>(d: T) => ({ ...d }) };
    // Each case: what is unsaved when Update now is clicked (agreed to at
    // once), what happens during the download, and whether it asks again.
    const cases: { name: string; before: boolean; during: "nothing" | "new" | "edit"; again: boolean }[] = [
      { name: "nothing unsaved, then a document changed", before: false, during: "new", again: true },
      { name: "unsaved work agreed to, nothing since", before: true, during: "nothing", again: false },
      { name: "unsaved work agreed to, then edited further", before: true, during: "edit", again: true },
      { name: "unsaved work agreed to, then another document changed", before: true, during: "new", again: true },
      { name: "nothing unsaved at all", before: false, during: "nothing", again: false },
    ];
    for (const c of cases) {
      it(c.name, async () => {
        bridge.handlers.get_update_status = () => status({ version: "0.3.0", notes: null });
        let downloaded!: (v: unknown) => void;
        bridge.handlers.download_update = () => new Promise((resolve) => (downloaded = resolve));
        bridge.handlers.install_update = () => null;
        render(
          <DocsProvider>
            <Probe />
            <UpdatePill />
          </DocsProvider>,
        );
        const button = await screen.findByRole("button", { name: "Update now" });
        const first = newBlankDoc("a.pdf", 612, 792, 1);
        if (c.before) act(() => store.addSession({ ...first, dirty: true }));
        fireEvent.click(button);
        if (c.before) fireEvent.click(await screen.findByRole("button", { name: "Update anyway" }));
        await vi.waitFor(() => expect(bridge.calls.some((c) => c.name === "download_update")).toBe(true));
        if (c.during === "new") act(() => store.addSession({ ...newBlankDoc("b.pdf", 612, 792, 1), dirty: true }));
        if (c.during === "edit") act(() => store.exec(first.id, touch));
        await act(async () => downloaded({ version: "0.3.0" }));
        const installs = () => bridge.calls.filter((c) => c.name === "install_update").length;
        if (!c.again) {
          await vi.waitFor(() => expect(installs()).toBe(1));
          expect(screen.queryByText(/unsaved changes/)).toBeNull();
          return;
        }
        const unsaved = (c.before ? 1 : 0) + (c.during === "new" ? 1 : 0);
        const question = unsaved === 1 ? "1 document has unsaved changes. Close Vornelo PDF and lose them?" : `${unsaved} documents have unsaved changes. Close Vornelo PDF and lose them?`;
        expect(await screen.findByText(question)).toBeTruthy();
        expect(installs()).toBe(0);
        // Go back: nothing installed, the button free again.
        fireEvent.click(screen.getByRole("button", { name: "Go back" }));
        await vi.waitFor(() => expect((screen.getByRole("button", { name: "Update now" }) as HTMLButtonElement).disabled).toBe(false));
        expect(installs()).toBe(0);
        // Asked again from the start, with a yes both times, it installs.
        fireEvent.click(screen.getByRole("button", { name: "Update now" }));
        fireEvent.click(await screen.findByRole("button", { name: "Update anyway" }));
        await vi.waitFor(() => expect(bridge.calls.filter((c) => c.name === "download_update")).toHaveLength(2));
        if (c.during === "edit") act(() => store.exec(first.id, touch));
        await act(async () => downloaded({ version: "0.3.0" }));
        if (c.during === "edit") fireEvent.click(await screen.findByRole("button", { name: "Update anyway" }));
        await vi.waitFor(() => expect(installs()).toBe(1));
      });
    }
  });

  it("frees the sidebar pill's button when an install started on the settings page fails", async () => {
    bridge.handlers.get_update_status = () => status({ version: "0.3.0", notes: null });
    let fail!: (text: string) => void;
    bridge.handlers.download_update = () => new Promise((_, reject) => (fail = reject));
    // Two holders, as the window has them: the card's and the pill's.
    function Card() {
      const { install } = useUpdater();
      return (
        <button type="button" onClick={() => void install()}>
          Install from the card
        </button>
      );
    }
    render(
      <DocsProvider>
        <Card />
        <UpdatePill />
      </DocsProvider>,
    );
    const pill = await screen.findByRole("button", { name: "Update now" });
    fireEvent.click(screen.getByRole("button", { name: "Install from the card" }));
    await vi.waitFor(() => expect(pill.textContent).toContain("Downloading 0%"));
    act(() => bridge.emit("update-progress", 64));
    expect(pill.textContent).toContain("Downloading 64%");
    await act(async () => fail("The update package is damaged: bad signature"));
    expect(await screen.findByText("Update failed: The update package is damaged: bad signature")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Update now" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("shows the pill once a check elsewhere finds an update, and ignores offers before its own status", async () => {
    let answer!: (s: unknown) => void;
    bridge.handlers.get_update_status = () => new Promise((r) => (answer = r));
    render(
      <DocsProvider>
        <UpdatePill />
      </DocsProvider>,
    );
    await vi.waitFor(() => expect(bridge.listeners.get("update-available")?.size).toBe(1));
    act(() => bridge.emit("update-available", { version: "0.3.0", notes: null }));
    await act(async () => answer(status(null)));
    expect(screen.queryByText(/ready/)).toBeNull();
    act(() => bridge.emit("update-available", { version: "0.4.0", notes: null }));
    expect(screen.getByText("v0.4.0 ready")).toBeTruthy();
  });
});

describe("the portable hand-over", () => {
  it("clears the host's copy only once the settings are stored, then reloads once", async () => {
    const order: string[] = [];
    bridge.handlers.take_local_storage_import = () => JSON.stringify({ "vno-pdf-night": "1", other: "x" });
    bridge.handlers.clear_local_storage_import = () => {
      order.push(`clear with night=${localStorage.getItem("vno-pdf-night")}`);
      return null;
    };
    localStorage.setItem("other", "old");
    localStorage.setItem("kept", "yes");
    const reload = vi.fn(() => order.push("reload"));
    expect(await runLocalStorageImport(reload)).toBe(true);
    expect(order).toEqual(["clear with night=1", "reload"]);
    expect([localStorage.getItem("other"), localStorage.getItem("kept")]).toEqual(["x", "yes"]);
  });

  it.each([
    { name: "nothing handed over", text: null, cleared: false },
    { name: "an empty text", text: "", cleared: false },
    { name: "a text that isn't JSON", text: "{nope", cleared: false },
    { name: "a JSON array", text: "[1]", cleared: false },
    { name: "an empty object still reloads", text: "{}", cleared: true },
  ])("$name", async ({ text, cleared }) => {
    bridge.handlers.take_local_storage_import = () => text;
    bridge.handlers.clear_local_storage_import = () => null;
    const reload = vi.fn();
    expect(await runLocalStorageImport(reload)).toBe(cleared);
    expect(bridge.calls.some((c) => c.name === "clear_local_storage_import")).toBe(cleared);
    expect(reload).toHaveBeenCalledTimes(cleared ? 1 : 0);
  });

  it("keeps the host's copy when the storage refuses a value, and doesn't reload", async () => {
    const full = new MemoryStorage();
    full.broken = true;
    expect(() => importLocalStorage('{"a":"1"}', full as unknown as Storage)).toThrow();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    bridge.handlers.take_local_storage_import = () => '{"a":"1"}';
    bridge.handlers.clear_local_storage_import = () => null;
    const reload = vi.fn();
    expect(await runLocalStorageImport(reload)).toBe(false);
    expect(bridge.calls.some((c) => c.name === "clear_local_storage_import")).toBe(false);
    expect(reload).not.toHaveBeenCalled();
    vi.restoreAllMocks();
  });

  it("exports every key with its text, and nothing from a broken storage", () => {
    const s = new MemoryStorage();
    s.values.set("vno-pdf-night", "1");
    s.values.set("theme", "");
    const storage = Object.assign(s, {
      get length() {
        return s.values.size;
      },
      key: (i: number) => [...s.values.keys()][i] ?? null,
    });
    expect(JSON.parse(exportLocalStorage(storage)!)).toEqual({ "vno-pdf-night": "1", theme: "" });
    s.broken = true;
    expect(exportLocalStorage(storage)).toBeNull();
  });
});

describe("drive rows", () => {
  it.each([
    [0, "1 MB"],
    [1_073_741_823, "1024 MB"],
    [1_073_741_824, "1.0 GB"],
    [16_000_000_000, "14.9 GB"],
  ])("%d bytes read %s", (bytes, text) => expect(formatDriveSize(bytes)).toBe(text));

  it("name mount points without a trailing slash and count an unknown total as 0%", () => {
    expect(driveRootText("/media/u/STICK/")).toBe("/media/u/STICK");
    expect(driveRootText("/")).toBe("/");
    expect(copyPercent({ done: 5, total: 0 })).toBe(0);
    expect(copyPercent({ done: 1, total: 3 })).toBe(33);
  });
});

describe("the copy dialog", () => {
  it("copies to a picked folder with the whole local storage, and offers the folder after", async () => {
    localStorage.setItem("vno-pdf-night", "1");
    bridge.handlers.list_removable_drives = () => [{ root: "/media/u/STICK", label: "", free: 2 * 1024 ** 3, total: 8 * 1024 ** 3 }];
    bridge.handlers.openDialog = () => "/home/u/Copies";
    let finish!: (v: string) => void;
    bridge.handlers.make_portable_copy = () => new Promise((r) => (finish = r));
    const onClose = vi.fn();
    render(
      <DocsProvider>
        <PortableCopyDialog onClose={onClose} />
      </DocsProvider>,
    );
    const stick = await screen.findByText("/media/u/STICK USB drive");
    expect(stick.closest("button")!.getAttribute("aria-selected")).toBe("true");
    expect(screen.getByText("2.0 GB free of 8.0 GB")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Choose folder…" }));
    const folder = await screen.findByText("/home/u/Copies");
    expect(folder.closest("button")!.getAttribute("aria-selected")).toBe("true");
    fireEvent.click(screen.getByRole("checkbox", { name: "Saved signatures" }));
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await vi.waitFor(() => expect(bridge.calls.some((c) => c.name === "make_portable_copy")).toBe(true));
    const sent = (bridge.calls.find((c) => c.name === "make_portable_copy")!.payload as { options: Record<string, unknown> }).options;
    expect({ ...sent, local_storage: JSON.parse(sent.local_storage as string) }).toEqual({
      target: "/home/u/Copies",
      settings: true,
      signatures: false,
      local_storage: { "vno-pdf-night": "1" },
    });
    act(() => bridge.emit("portable-copy-progress", { done: 25, total: 100 }));
    expect(screen.getByRole("button", { name: "Copying 25%" })).toBeTruthy();
    // Escape is refused while copying.
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => finish("/home/u/Copies/Vornelo PDF"));
    expect(screen.getByText('Copied to /home/u/Copies/Vornelo PDF. Run "vornelo-pdf" from there.')).toBeTruthy();
    bridge.handlers.open_folder = () => null;
    fireEvent.click(screen.getByRole("button", { name: "Open folder" }));
    await vi.waitFor(() =>
      expect(bridge.calls.find((c) => c.name === "open_folder")?.payload).toEqual({ path: "/home/u/Copies/Vornelo PDF" }),
    );
  });

  it("sends no storage without Settings, and is ready again after a failure", async () => {
    bridge.handlers.list_removable_drives = () => [{ root: "/media/u/STICK", label: "Work", free: 10, total: 20 }];
    bridge.handlers.make_portable_copy = () => {
      throw "There isn't enough space on /media/u/STICK.";
    };
    render(
      <DocsProvider>
        <PortableCopyDialog onClose={() => {}} />
      </DocsProvider>,
    );
    await screen.findByText("/media/u/STICK Work");
    fireEvent.click(screen.getByRole("checkbox", { name: "Settings" }));
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    expect(await screen.findByText("There isn't enough space on /media/u/STICK.")).toBeTruthy();
    const sent = (bridge.calls.find((c) => c.name === "make_portable_copy")!.payload as { options: Record<string, unknown> }).options;
    expect(sent.local_storage).toBeNull();
    expect((screen.getByRole("button", { name: "Copy" }) as HTMLButtonElement).disabled).toBe(false);
    expect(document.querySelector("[role=progressbar]")).toBeNull();
  });
});
