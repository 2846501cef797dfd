// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { BuildWorker, gate, host, resetHost, resetWorker, saveInvoke } from "./support/saveHost";
import { blankPage, fakeSource, makeDoc } from "./support/docs";

vi.mock("../src/bridge", () => ({
  invoke: (...a: Parameters<typeof saveInvoke>) => saveInvoke(...a),
  saveDialog: (options: unknown) => saveInvoke("plugin:dialog|save", { options }),
}));

// Opening is the loader's business (tested with it); here a file in the fake
// host opens as a one-page document, a missing one fails with the host's text.
const destroyed: string[] = [];
vi.mock("../src/core/loader", async (importOriginal) => {
  const real = await importOriginal<typeof import("../src/core/loader")>();
  const { makeId } = await import("../src/model/ids");
  const { PasswordRequiredError } = await import("../src/model/model");
  const { baseName } = await import("../src/core/paths");
  return {
    ...real,
    openPdfDoc: async (path: string) => {
      if (path.endsWith("locked.pdf")) throw new PasswordRequiredError(baseName(path));
      // The source holds what was read, as the loader's does.
      const bytes = (await saveInvoke("read_file", { path })) as Uint8Array;
      const source = { ...fakeSource(makeId("src"), [[300, 400]]), path, bytes };
      return makeDoc([{ kind: "src", key: makeId("pg"), srcId: source.id, srcIndex: 0, rotation: 0 }], {
        id: makeId("doc"),
        title: baseName(path),
        path,
        sources: { [source.id]: source },
      });
    },
    imagesDoc: async (paths: string[]) =>
      makeDoc([blankPage(makeId("pg"))], { id: makeId("doc"), title: `Images (${paths.length}).pdf`, dirty: true, neverSaved: true }),
  };
});
vi.mock("../src/core/docLifecycle", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../src/core/docLifecycle")>()),
  destroySession: (doc: { id: string }) => destroyed.push(doc.id),
}));

import type { DocsStore } from "../src/core/docsStore";
import { DocsProvider, useDocs } from "../src/core/docsStore";
import { useBusy } from "../src/core/docs/busy";
import { useOpenDocuments } from "../src/core/docs/documents";
import { infoToastMs, useNotice } from "../src/core/docs/notice";
import { useRecentFiles } from "../src/core/docs/recentFiles";
import { signedQuestion } from "../src/core/docs/writeQuestions";
import { onDocClosed } from "../src/core/docLifecycle";
import { getDocView, setDocView } from "../src/core/viewPrefs";
import { setExportWorkerFactory } from "../src/core/saving/exportClient";
import type { EditCommand } from "../src/model/history";
import { replaceSourcesCommand } from "../src/core/pageCommands";
import { recoveryIdle } from "../src/core/saving/recoveryClient";
import type { OverlayObject } from "../src/model/records";

let store!: DocsStore;
function Probe() {
  store = useDocs();
  return null;
}

function mount() {
  return render(
    <DocsProvider>
      <Probe />
    </DocsProvider>,
  );
}

const file = (path: string) => host.files.set(path, new Uint8Array([1]));
const recentPaths = () => store.recent.map((r) => r.path);

function redactions(n: number): EditCommand {
  const objects: OverlayObject[] = Array.from({ length: n }, (_, i) => ({
    kind: "redact", id: `r${i}`, x: 0, y: 0, width: 5, height: 5, rotation: 0, opacity: 1,
  }));
  return {
    label: "Mark for redaction",
    apply: (d) => ({ ...d, overlays: { ...d.overlays, [d.pages[0]!.key]: objects } }),
    revert: (d) => d,
  };
}

const touch: EditCommand = { label: "Touch", apply: (d) => ({ ...d }), revert: (d) => ({ ...d }) };

beforeAll(() => setExportWorkerFactory(() => new BuildWorker() as unknown as Worker));
beforeEach(() => {
  resetHost();
  resetWorker();
  destroyed.length = 0;
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("the documents store", () => {
  it("fails outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    // React rethrows the render error; keep jsdom from also printing it.
    const quiet = (e: Event) => e.preventDefault();
    window.addEventListener("error", quiet);
    try {
      expect(() => render(<Probe />)).toThrow("useDocs outside DocsProvider");
    } finally {
      window.removeEventListener("error", quiet);
    }
  });
});

// A component that reads one part of the store and counts its renders under `key`.
function renderCounter<K extends string>(renders: Record<K, number>, key: K, read: () => unknown) {
  return function Counter() {
    read();
    renders[key] += 1;
    return null;
  };
}

describe("the store's parts", () => {
  it("re-render only the components whose part changed; useDocs still gives all of it", async () => {
    const renders = { notice: 0, busy: 0, documents: 0 };
    const NoticeLine = renderCounter(renders, "notice", useNotice);
    const BusyMark = renderCounter(renders, "busy", useBusy);
    const Tabs = renderCounter(renders, "documents", useOpenDocuments);
    file("/d/a.pdf");
    render(
      <DocsProvider>
        <Probe />
        <NoticeLine />
        <BusyMark />
        <Tabs />
      </DocsProvider>,
    );
    await act(async () => void (await store.openPaths(["/d/a.pdf"])));
    const id = store.docs[0]!.id;
    await vi.waitFor(() => expect(store.recent).toHaveLength(1));

    const before = { ...renders };
    act(() => store.exec(id, touch));
    expect(renders.notice).toBe(before.notice);
    expect(renders.busy).toBe(before.busy);
    expect(renders.documents).toBe(before.documents + 1);

    act(() => store.notify("Copied"));
    expect(renders.notice).toBe(before.notice + 1);
    expect(renders.documents).toBe(before.documents + 1);
    act(() => store.setBusy(true));
    expect(renders.busy).toBe(before.busy + 1);
    expect(renders.documents).toBe(before.documents + 1);

    expect(store).toMatchObject({ busy: true, toast: { kind: "info", text: "Copied" } });
    expect(store.docs[0]!.history.undo).toHaveLength(1);
    act(() => store.setBusy(false));
  });

  it("keep the recent list apart from the documents: each renders only its own readers", async () => {
    const renders = { recent: 0, documents: 0 };
    const RecentList = renderCounter(renders, "recent", useRecentFiles);
    const Tabs = renderCounter(renders, "documents", useOpenDocuments);
    file("/d/a.pdf");
    file("/d/b.pdf");
    render(
      <DocsProvider>
        <Probe />
        <RecentList />
        <Tabs />
      </DocsProvider>,
    );
    await act(async () => void (await store.openPaths(["/d/a.pdf", "/d/b.pdf"])));
    await vi.waitFor(() => expect(recentPaths()).toEqual(["/d/b.pdf", "/d/a.pdf"]));

    const before = { ...renders };
    act(() => store.exec(store.docs[0]!.id, touch));
    expect(renders).toEqual({ recent: before.recent, documents: before.documents + 1 });
    await act(async () => void (await store.forgetRecent("/d/a.pdf")));
    expect(renders).toEqual({ recent: before.recent + 1, documents: before.documents + 1 });
    expect(recentPaths()).toEqual(["/d/b.pdf"]);
  });

  it.each([
    ["useOpenDocuments", useOpenDocuments],
    ["useRecentFiles", useRecentFiles],
    ["useNotice", useNotice],
    ["useBusy", useBusy],
  ])("%s outside the provider fails with its name", (name, hook) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const quiet = (e: Event) => e.preventDefault();
    window.addEventListener("error", quiet);
    function Reader() {
      hook();
      return null;
    }
    try {
      expect(() => render(<Reader />)).toThrow(`${name} outside DocsProvider`);
    } finally {
      window.removeEventListener("error", quiet);
    }
  });
});

describe("closing", () => {
  it("runs every registered clean-up for the closed document, and view memos go with it", async () => {
    const cleaned: string[] = [];
    const stop = onDocClosed((docId) => cleaned.push(docId));
    try {
      file("/d/a.pdf");
      mount();
      await act(async () => void (await store.openPaths(["/d/a.pdf"])));
      const id = store.docs[0]!.id;
      setDocView(id, { layout: "spread" });
      act(() => store.close(id));
      expect(cleaned).toEqual([id]);
      expect(getDocView(id)).toBeUndefined();
      await recoveryIdle();
      expect(host.calls.filter((c) => c.name === "recovery_delete").map((c) => (c.payload as { id: string }).id)).toContain(id);
    } finally {
      stop();
    }
  });
});

describe("opening files", () => {
  it("opens the good PDF of three and reports the failure, then the skip", async () => {
    file("/d/good.pdf");
    mount();
    let n = 0;
    await act(async () => {
      n = await store.openPaths(["/d/notes.txt", "/d/broken.pdf", "/d/good.pdf"]);
    });
    expect(n).toBe(1);
    expect(store.docs.map((d) => d.title)).toEqual(["good.pdf"]);
    expect(store.active?.title).toBe("good.pdf");
    expect(store.busy).toBe(false);
    expect(store.toast).toEqual({
      kind: "error",
      text: "Couldn't open broken.pdf: Couldn't read /d/broken.pdf: No such file or directory (os error 2)\n1 file skipped (only PDFs and images open).",
    });
    await vi.waitFor(() => expect(recentPaths()).toEqual(["/d/good.pdf"]));
  });

  it("gives one file one tab, whatever road its path takes, also within one launch and in the recent list", async () => {
    file("/d/letter.pdf");
    file("/d/other.pdf");
    // "./" spellings and a linked folder name the same file.
    host.links.set("/d/./letter.pdf", "/d/letter.pdf");
    host.links.set("/link/letter.pdf", "/d/letter.pdf");
    host.links.set("/link/other.pdf", "/d/other.pdf");
    mount();
    await act(async () => void (await store.openPaths(["/d/letter.pdf"])));
    const [letter] = store.docs;
    let n = 0;
    await act(async () => void (n = await store.openPaths(["/d/./letter.pdf", "/link/letter.pdf"])));
    expect(n).toBe(1);
    expect(store.docs.map((d) => d.path)).toEqual(["/d/letter.pdf"]);
    expect(store.activeId).toBe(letter!.id);
    // Two names of one new file in one go open it once.
    await act(async () => void (n = await store.openPaths(["/link/other.pdf", "/d/other.pdf"])));
    expect(store.docs.map((d) => d.path)).toEqual(["/d/letter.pdf", "/link/other.pdf"]);
    await vi.waitFor(() => expect([...recentPaths()].sort()).toEqual(["/d/letter.pdf", "/link/other.pdf"]));
    // A restored copy of the file under another road takes the unchanged tab over.
    await act(async () => store.addSession({ ...store.docs[0]!, id: "doc-restored", path: "/link/letter.pdf", dirty: true }));
    expect(store.docs.map((d) => d.id)).toEqual(["doc-restored", store.docs[1]!.id]);
  });

  it("opens a file asked for again while its first open runs in one tab, by either of its names", async () => {
    file("/d/start.pdf");
    host.links.set("/link/start.pdf", "/d/start.pdf");
    mount();
    // The start's reopening reads the file slowly; a recent-file click comes meanwhile.
    const read = gate();
    host.before["read_file"] = () => read.wait;
    let first!: Promise<number>;
    let again!: Promise<number>;
    act(() => void (first = store.openPaths(["/d/start.pdf"])));
    await vi.waitFor(() => expect(host.calls.some((c) => c.name === "read_file")).toBe(true));
    act(() => void (again = store.openPaths(["/link/start.pdf"])));
    read.open();
    let counts: number[] = [];
    await act(async () => void (counts = await Promise.all([first, again])));
    expect(counts).toEqual([1, 1]);
    expect(store.docs.map((d) => d.path)).toEqual(["/d/start.pdf"]);
    expect(store.activeId).toBe(store.docs[0]!.id);
    // Closed, it opens anew.
    await act(async () => void (await store.close(store.docs[0]!.id)));
    delete host.before["read_file"];
    await act(async () => void (await store.openPaths(["/link/start.pdf"])));
    expect(store.docs.map((d) => d.path)).toEqual(["/link/start.pdf"]);
  });

  it("opens a new file in a tab of its own when it has the identity a replaced tab's file had", async () => {
    file("/d/letter.pdf");
    mount();
    await act(async () => void (await store.openPaths(["/d/letter.pdf"])));
    // Another program renames its version over letter.pdf; the old file's
    // number goes to a new file, reached here by its second name.
    host.links.set("/d/letter.pdf", "/d/letter-theirs");
    host.files.set("/d/letter-theirs", new Uint8Array([1]));
    host.links.set("/d/second.pdf", "/d/letter.pdf");
    let n = 0;
    await act(async () => void (n = await store.openPaths(["/d/second.pdf"])));
    expect(n).toBe(1);
    expect(store.docs.map((d) => d.path)).toEqual(["/d/letter.pdf", "/d/second.pdf"]);
    expect(store.activeId).toBe(store.docs[1]!.id);
  });

  it("refuses \"Save as\" onto a file another tab holds, with a sentence, and writes nothing", async () => {
    file("/d/a.pdf");
    file("/d/b.pdf");
    host.links.set("/link/b.pdf", "/d/b.pdf");
    mount();
    await act(async () => void (await store.openPaths(["/d/a.pdf", "/d/b.pdf"])));
    const [a] = store.docs;
    const before = host.files.get("/d/b.pdf");
    let ok = true;
    for (const chosen of ["/d/b.pdf", "/link/b.pdf"]) {
      host.dialogAnswer = chosen;
      await act(async () => void (ok = await store.save(a!.id, true)));
      expect(ok).toBe(false);
      expect(store.toast).toEqual({
        kind: "error",
        text: "Couldn't save: b.pdf is open in another tab. Save there, or close that tab first and save again.",
      });
    }
    expect(host.files.get("/d/b.pdf")).toBe(before);
    expect(host.calls.some((c) => c.name === "write_file")).toBe(false);
    // Its own file, or one no tab holds, saves as before.
    host.dialogAnswer = "/d/a.pdf";
    await act(async () => void (ok = await store.save(a!.id, true)));
    expect(ok).toBe(true);
    host.dialogAnswer = "/d/c.pdf";
    await act(async () => void (ok = await store.save(a!.id, true)));
    expect(ok).toBe(true);
    expect(store.docs.map((d) => d.path)).toEqual(["/d/c.pdf", "/d/b.pdf"]);
  });

  it("activates an open document for its exact path; another case is another file", async () => {
    file("/d/a.pdf");
    file("/d/A.pdf");
    file("/d/b.pdf");
    mount();
    await act(async () => void (await store.openPaths(["/d/a.pdf", "/d/b.pdf"])));
    const [a] = store.docs;
    let n = 0;
    await act(async () => void (n = await store.openPaths(["/d/a.pdf"])));
    expect(n).toBe(1);
    expect(store.docs).toHaveLength(2);
    expect(store.activeId).toBe(a!.id);
    await act(async () => void (n = await store.openPaths(["/d/A.pdf"])));
    expect(n).toBe(1);
    expect(store.docs.map((d) => d.path)).toEqual(["/d/a.pdf", "/d/b.pdf", "/d/A.pdf"]);
    expect(store.active?.path).toBe("/d/A.pdf");
  });

  it("opens images as one dirty document kept out of the recent list", async () => {
    mount();
    let n = 0;
    await act(async () => void (n = await store.openPaths(["/d/1.png", "/d/2.JPG", "/d/x.doc", "/d/y.txt"])));
    expect(n).toBe(1);
    expect(store.docs).toHaveLength(1);
    expect(store.active).toMatchObject({ title: "Images (2).pdf", dirty: true });
    expect(store.toast).toEqual({ kind: "error", text: "2 files skipped (only PDFs and images open)." });
    expect(host.calls.map((c) => c.name)).not.toContain("add_recent_file");
  });

  it("shows a cancelled password question as it stands and returns 0", async () => {
    mount();
    let n = -1;
    await act(async () => void (n = await store.openPaths(["/d/locked.pdf"])));
    expect(n).toBe(0);
    expect(store.toast).toEqual({ kind: "error", text: "locked.pdf is password-protected and wasn't opened." });
  });
});

describe("saving", () => {
  async function openOne(path = "/d/report.pdf") {
    file(path);
    mount();
    await act(async () => void (await store.openPaths([path])));
    return store.docs[0]!.id;
  }

  it("saves in place, marks the saved top, and deletes the recovery snapshot", async () => {
    const id = await openOne();
    host.docs.set(id, JSON.stringify({ version: 1, id, blobs: [], pages: [] }));
    act(() => store.exec(id, touch));
    expect(store.docs[0]!.dirty).toBe(true);
    let ok = false;
    await act(async () => void (ok = await store.save(id, false)));
    expect(ok).toBe(true);
    expect(store.docs[0]).toMatchObject({ dirty: false, writtenPath: "/d/report.pdf", neverSaved: false });
    expect(store.toast).toEqual({ kind: "info", text: "Saved report.pdf" });
    expect(store.busy).toBe(false);
    await recoveryIdle();
    expect(host.docs.has(id)).toBe(false);
    expect(host.files.get("/d/report.pdf")!.length).toBeGreaterThan(100);
  });

  it("starts the save's build worker at the first edit, before the save asks for it", async () => {
    const id = await openOne();
    setExportWorkerFactory(() => new BuildWorker() as unknown as Worker);
    const made = BuildWorker.made;
    act(() => store.exec(id, touch));
    expect(BuildWorker.made).toBe(made + 1);
    act(() => store.exec(id, touch));
    await act(async () => void (await store.save(id, false)));
    // The save is built in that worker, not in one started for it.
    expect(BuildWorker.made).toBe(made + 1);
    expect(store.toast).toEqual({ kind: "info", text: "Saved report.pdf" });
  });

  it("warns about redaction marks that are not applied, and keeps the notice", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const id = await openOne();
    const cases = [
      [1, "Saved report.pdf. 1 redaction mark is not applied yet: the content under it is still in the file (Document › Apply redactions)."],
      [2, "Saved report.pdf. 2 redaction marks are not applied yet: the content under them is still in the file (Document › Apply redactions)."],
    ] as const;
    for (const [n, text] of cases) {
      act(() => store.exec(id, redactions(n)));
      await act(async () => void (await store.save(id, false)));
      act(() => void vi.advanceTimersByTime(infoToastMs + 1));
      expect(store.toast).toEqual({ kind: "error", text });
    }
    act(() => store.notify("Copied"));
    act(() => void vi.advanceTimersByTime(infoToastMs - 1));
    expect(store.toast?.text).toBe("Copied");
    act(() => void vi.advanceTimersByTime(1));
    expect(store.toast).toBeNull();
  });

  it("reports a failed save with its stage and keeps the document as it was", async () => {
    const id = await openOne();
    act(() => store.exec(id, touch));
    host.fail["write_file"] = "Couldn't write /d/report.pdf: No space left on device (os error 28)";
    let ok = true;
    await act(async () => void (ok = await store.save(id, false)));
    expect(ok).toBe(false);
    expect(store.toast).toEqual({
      kind: "error",
      text: "Couldn't save: Couldn't write /d/report.pdf: No space left on device (os error 28) (while writing the file)",
    });
    expect(store.docs[0]).toMatchObject({ dirty: true });
    expect(store.docs[0]!.writtenPath).toBeUndefined();
    expect(store.busy).toBe(false);
  });

  it("stays busy while a save waits for its dialog, even when an open ends meanwhile", async () => {
    const id = await openOne();
    file("/d/later.pdf");
    const dialog = gate();
    host.before["plugin:dialog|save"] = () => dialog.wait;
    host.dialogAnswer = null;
    let saving!: Promise<boolean>;
    act(() => void (saving = store.save(id, true)));
    await vi.waitFor(() => expect(host.calls.some((c) => c.name === "plugin:dialog|save")).toBe(true));
    expect(store.busy).toBe(true);
    // A later launch arrives while the Save-as dialog is up.
    await act(async () => void (await store.openPaths(["/d/later.pdf"])));
    expect(store.docs).toHaveLength(2);
    expect(store.busy).toBe(true);
    dialog.open();
    await act(async () => void (await saving));
    expect(store.busy).toBe(false);
    // Work outside the store holds the flag on its own.
    act(() => store.setBusy(true));
    await act(async () => void (await store.openPaths(["/d/later.pdf"])));
    expect(store.busy).toBe(true);
    act(() => store.setBusy(false));
    expect(store.busy).toBe(false);
  });

  it("names the document after the file chosen with Save as; a cancel changes nothing", async () => {
    const id = await openOne();
    host.dialogAnswer = null;
    let ok = true;
    await act(async () => void (ok = await store.save(id, true)));
    expect(ok).toBe(false);
    expect(store.toast).toBeNull();
    host.dialogAnswer = "/e/Copy";
    await act(async () => void (ok = await store.save(id, true)));
    expect(store.docs[0]).toMatchObject({ title: "Copy.pdf", path: "/e/Copy.pdf", writtenPath: "/e/Copy.pdf" });
    await vi.waitFor(() => expect(recentPaths()[0]).toBe("/e/Copy.pdf"));
  });
});

describe("autosave in the store", () => {
  it("writes a dirty document on the tick and on blur, and a save deletes the snapshot for good", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    file("/d/auto.pdf");
    mount();
    await act(async () => void (await store.openPaths(["/d/auto.pdf"])));
    const id = store.docs[0]!.id;
    const writes = () => host.calls.filter((c) => c.name === "recovery_put_doc").length;

    act(() => void vi.advanceTimersByTime(5000));
    // Clean documents are never written.
    await recoveryIdle();
    expect(writes()).toBe(0);

    act(() => store.exec(id, touch));
    act(() => void vi.advanceTimersByTime(5000));
    await vi.waitFor(() => expect(host.docs.has(id)).toBe(true));

    act(() => store.exec(id, touch));
    act(() => void window.dispatchEvent(new Event("blur")));
    await vi.waitFor(() => expect(writes()).toBe(2));

    await act(async () => void (await store.save(id, false)));
    act(() => void vi.advanceTimersByTime(60_000));
    await recoveryIdle();
    expect(host.docs.has(id)).toBe(false);
    expect(writes()).toBe(2);
  });
});

describe("closing", () => {
  it("moves the active document along, asks about dirty ones, and deletes their snapshots", async () => {
    for (const p of ["/d/1.pdf", "/d/2.pdf", "/d/3.pdf"]) file(p);
    mount();
    await act(async () => void (await store.openPaths(["/d/1.pdf", "/d/2.pdf", "/d/3.pdf"])));
    const [one, two, three] = store.docs.map((d) => d.id);

    act(() => store.setActive(two!));
    act(() => store.close(two!));
    expect(store.activeId).toBe(three);
    act(() => store.close(three!));
    expect(store.activeId).toBe(one);

    act(() => store.exec(one!, touch));
    act(() => store.requestClose(one!));
    expect(store.closeAsk?.id).toBe(one);
    expect(store.docs).toHaveLength(1);
    act(() => store.cancelClose());
    expect(store.closeAsk).toBeNull();
    act(() => store.close(one!));
    expect(store.docs).toEqual([]);
    expect(store.activeId).toBeNull();
    expect(destroyed).toEqual([two, three, one]);
    await recoveryIdle();
    const deleted = host.calls.filter((c) => c.name === "recovery_delete").map((c) => (c.payload as { id: string }).id);
    expect(deleted).toEqual([two, three, one]);
  });
});

describe("adding a restored document", () => {
  // As a restore gives it: dirty, never saved, its source naming the file.
  const restored = (path: string | undefined, id: string) =>
    makeDoc([blankPage(`pg-${id}`)], {
      id,
      title: path ? path.slice(3) : "Untitled.pdf",
      ...(path ? { path } : {}),
      // Its bytes are the file's, as the snapshot kept them.
      sources: { [`src-${id}`]: { ...fakeSource(`src-${id}`, [[300, 400]]), path, bytes: new Uint8Array([1]) } },
      dirty: true,
      neverSaved: true,
    });

  it("asks before writing restored work over a file changed on disk since the autosave, else saves in place", async () => {
    const { contentHash } = await import("../src/core/saving/diskContent");
    const old = new Uint8Array([1, 2, 3]);
    host.files.set("/d/r.pdf", old);
    mount();
    const withCheck = (id: string, diskCheck: string) => ({ ...restored("/d/r.pdf", id), diskCheck });
    // Unchanged since the autosave: in place, no question.
    await act(async () => store.addSession(withCheck("doc-same", await contentHash(old))));
    let ok = false;
    await act(async () => void (ok = await store.save("doc-same", false)));
    expect(ok).toBe(true);
    expect(store.question).toBeNull();
    expect(host.calls.some((c) => c.name === "plugin:dialog|save")).toBe(false);
    expect(store.docs.find((d) => d.id === "doc-same")!.diskCheck).toBeUndefined();
    act(() => store.close("doc-same"));

    // Someone wrote the file since: the question comes, saying why, and Cancel writes nothing.
    const theirs = new Uint8Array([9, 9]);
    host.files.set("/d/r.pdf", theirs);
    await act(async () => store.addSession(withCheck("doc-changed", await contentHash(old))));
    let saving = store.save("doc-changed", false);
    await vi.waitFor(() => expect(store.question).not.toBeNull());
    expect(store.question).toMatchObject({
      title: "File changed on disk",
      text: "Another program changed r.pdf since this work was autosaved. Overwriting it replaces those changes with this document.",
    });
    expect(store.question!.choices.map((c) => c.label)).toEqual(["Overwrite", "Save as…"]);
    act(() => store.question!.answer(null));
    expect(await saving).toBe(false);
    expect(host.files.get("/d/r.pdf")).toBe(theirs);
    // "Save as…": the dialog names the change, and the chosen file is written.
    host.dialogAnswer = "/d/r-mine.pdf";
    saving = store.save("doc-changed", false);
    await vi.waitFor(() => expect(store.question).not.toBeNull());
    act(() => store.question!.answer("elsewhere"));
    await act(async () => void (ok = await saving));
    expect(ok).toBe(true);
    const asked = host.calls.filter((c) => c.name === "plugin:dialog|save").at(-1)!;
    expect((asked.payload as { options: { title?: string; defaultPath?: string } }).options).toMatchObject({
      title: "r.pdf changed on disk since this work was autosaved. Save it where?",
      defaultPath: "/d/r.pdf",
    });
    expect(host.files.get("/d/r.pdf")).toBe(theirs);
    expect(host.files.has("/d/r-mine.pdf")).toBe(true);
  });

  it("takes over the unchanged tab of its file, keeps a changed one, and never leaves two tabs on one path", async () => {
    for (const p of ["/d/a.pdf", "/d/b.pdf"]) file(p);
    mount();
    await act(async () => void (await store.openPaths(["/d/a.pdf", "/d/b.pdf"])));
    const [a, b] = store.docs.map((d) => d.id);
    act(() => store.exec(b!, touch));
    act(() => store.setActive(b!));

    await act(async () => store.addSession(restored("/d/a.pdf", "doc-ra")));
    expect(store.docs.map((d) => d.id)).toEqual(["doc-ra", b]);
    expect(store.activeId).toBe("doc-ra");
    expect(destroyed).toEqual([a]);

    // The open tab has work of its own: both stay, the restored one without the path.
    await act(async () => store.addSession(restored("/d/b.pdf", "doc-rb")));
    expect(store.docs.map((d) => [d.id, d.path])).toEqual([["doc-ra", "/d/a.pdf"], [b, "/d/b.pdf"], ["doc-rb", undefined]]);
    expect(store.docs[1]!.dirty).toBe(true);
    expect(store.activeId).toBe("doc-rb");

    await act(async () => store.addSession(restored("/d/c.pdf", "doc-rc")));
    await act(async () => store.addSession(restored(undefined, "doc-new")));
    expect(store.docs.map((d) => d.id)).toEqual(["doc-ra", b, "doc-rb", "doc-rc", "doc-new"]);
    const paths = store.docs.flatMap((d) => (d.path ? [d.path] : []));
    expect(new Set(paths).size).toBe(paths.length);

    // The one tab of the file saves in place; the one without a path asks where.
    let ok = false;
    await act(async () => void (ok = await store.save("doc-ra", false)));
    expect(ok).toBe(true);
    expect(host.files.get("/d/a.pdf")!.length).toBeGreaterThan(100);
    host.dialogAnswer = null;
    await act(async () => void (ok = await store.save("doc-rb", false)));
    expect(ok).toBe(false);
    expect(host.calls.some((c) => c.name === "plugin:dialog|save")).toBe(true);
    await recoveryIdle();
    expect(host.calls.filter((c) => c.name === "recovery_delete").map((c) => (c.payload as { id: string }).id)).toContain(a);
  });
});

describe("the file on disk is the truth", () => {
  const lastSaveDialog = () =>
    (host.calls.filter((c) => c.name === "plugin:dialog|save").at(-1)!.payload as { options: { title?: string } }).options;
  const writes = (path: string) =>
    host.calls.filter((c) => c.name === "write_file" && decodeURIComponent(c.headers?.path ?? "") === path).length;
  async function saveAnswering(id: string, answer: string | null, saveAs = false): Promise<boolean> {
    const saving = store.save(id, saveAs);
    await vi.waitFor(() => expect(store.question).not.toBeNull());
    const question = store.question!;
    act(() => question.answer(answer));
    let ok = false;
    await act(async () => void (ok = await saving));
    return ok;
  }

  it("keeps an unchanged document's file as it is, and asks before writing over another program's change", async () => {
    host.files.set("/d/a.pdf", new Uint8Array([1, 2]));
    mount();
    await act(async () => void (await store.openPaths(["/d/a.pdf"])));
    const id = store.docs[0]!.id;
    const mine = host.files.get("/d/a.pdf");
    let ok = false;
    await act(async () => void (ok = await store.save(id, false)));
    expect(ok).toBe(true);
    expect(writes("/d/a.pdf")).toBe(0);
    expect(host.files.get("/d/a.pdf")).toBe(mine);
    expect(store.toast).toEqual({ kind: "info", text: "Saved a.pdf" });
    expect(store.docs[0]!.dirty).toBe(false);

    // Another program replaces it: even without an edit, Save asks; Cancel keeps theirs.
    const theirs = new Uint8Array([7, 7, 7]);
    host.files.set("/d/a.pdf", theirs);
    expect(await saveAnswering(id, null)).toBe(false);
    expect(store.question).toBeNull();
    expect(host.files.get("/d/a.pdf")).toBe(theirs);
    expect(store.toast).toEqual({ kind: "info", text: "Saved a.pdf" });

    // Overwrite, after an edit: written; the next save knows the file it wrote.
    act(() => store.exec(id, touch));
    const opened = host.calls.length;
    expect(await saveAnswering(id, "overwrite")).toBe(true);
    expect(host.files.get("/d/a.pdf")).not.toBe(theirs);
    expect(writes("/d/a.pdf")).toBe(1);
    act(() => store.exec(id, touch));
    await act(async () => void (ok = await store.save(id, false)));
    expect(ok).toBe(true);
    expect(store.question).toBeNull();
    expect(writes("/d/a.pdf")).toBe(2);
    // Its state matched: no digest of the file was asked for.
    expect(host.calls.slice(opened).filter((c) => c.name === "file_state" && (c.payload as { digest?: boolean }).digest).length).toBe(1);

    // The same bytes written anew (a copy put back, a touch) are no change.
    host.files.set("/d/a.pdf", host.files.get("/d/a.pdf")!.slice());
    act(() => store.exec(id, touch));
    await act(async () => void (ok = await store.save(id, false)));
    expect(ok).toBe(true);
    expect(store.question).toBeNull();

    // Changed again since this tab saved it: "Save as…" writes elsewhere, theirs stays.
    const again = new Uint8Array([8]);
    host.files.set("/d/a.pdf", again);
    act(() => store.exec(id, touch));
    host.dialogAnswer = "/d/a-mine.pdf";
    const saving = store.save(id, false);
    await vi.waitFor(() => expect(store.question).not.toBeNull());
    expect(store.question!.text).toBe("Another program changed a.pdf since it was last saved here. Overwriting it replaces those changes with this document.");
    act(() => store.question!.answer("elsewhere"));
    await act(async () => void (ok = await saving));
    expect(ok).toBe(true);
    expect(lastSaveDialog().title).toBe("a.pdf changed on disk. Save this version where?");
    expect(host.files.get("/d/a.pdf")).toBe(again);
    expect(store.docs[0]!.path).toBe("/d/a-mine.pdf");
  });

  it("takes a file whose pages were remade (turned grayscale) as the file it was read from", async () => {
    host.files.set("/d/g.pdf", new Uint8Array([1, 2]));
    mount();
    await act(async () => void (await store.openPaths(["/d/g.pdf"])));
    const doc = store.docs[0]!;
    const source = Object.values(doc.sources)[0]!;
    // New bytes under the same id and path, as the grayscale dialog puts them.
    const gray = { ...source, bytes: new Uint8Array([3, 3, 3]) };
    act(() => store.exec(doc.id, replaceSourcesCommand(doc, [gray], "Convert to grayscale")));
    let ok = false;
    await act(async () => void (ok = await store.save(doc.id, false)));
    expect(ok).toBe(true);
    expect(store.question).toBeNull();
    expect(writes("/d/g.pdf")).toBe(1);

    // Another program's change is still one.
    host.files.set("/d/g.pdf", new Uint8Array([9]));
    const again = store.docs[0]!;
    act(() => store.exec(again.id, replaceSourcesCommand(again, [{ ...Object.values(again.sources)[0]!, bytes: new Uint8Array([4]) }], "Convert to grayscale")));
    expect(await saveAnswering(again.id, null)).toBe(false);
    expect(host.files.get("/d/g.pdf")).toEqual(new Uint8Array([9]));
  });

  it("Save as over the document's own changed file asks too; a file deleted meanwhile is written anew", async () => {
    host.files.set("/d/a.pdf", new Uint8Array([1]));
    mount();
    await act(async () => void (await store.openPaths(["/d/a.pdf"])));
    const id = store.docs[0]!.id;
    const theirs = new Uint8Array([5]);
    host.files.set("/d/a.pdf", theirs);
    host.dialogAnswer = "/d/a.pdf";
    expect(await saveAnswering(id, null, true)).toBe(false);
    expect(host.files.get("/d/a.pdf")).toBe(theirs);

    host.files.delete("/d/a.pdf");
    act(() => store.exec(id, touch));
    let ok = false;
    await act(async () => void (ok = await store.save(id, false)));
    expect(ok).toBe(true);
    expect(store.question).toBeNull();
    expect(host.files.has("/d/a.pdf")).toBe(true);
  });

  it("says a save invalidates the file's signatures, and a copy leaves the signed file as it was", async () => {
    const signedBytes = new Uint8Array([4, 2]);
    host.files.set("/d/signed.pdf", signedBytes);
    mount();
    const signedDoc = (id: string, names: string[]) => {
      const source = { ...fakeSource(`src-${id}`, [[300, 400]]), path: "/d/signed.pdf", bytes: signedBytes, signatures: names };
      return makeDoc([{ kind: "src", key: `pg-${id}`, srcId: source.id, srcIndex: 0, rotation: 0 }], {
        id,
        title: "signed.pdf",
        path: "/d/signed.pdf",
        sources: { [source.id]: source },
      });
    };
    await act(async () => store.addSession(signedDoc("doc-signed", ["Signature1"])));
    // Read and saved without an edit: no question, no write.
    let ok = false;
    await act(async () => void (ok = await store.save("doc-signed", false)));
    expect(ok).toBe(true);
    expect(store.question).toBeNull();
    expect(writes("/d/signed.pdf")).toBe(0);

    act(() => store.exec("doc-signed", touch));
    const saving = store.save("doc-signed", false);
    await vi.waitFor(() => expect(store.question).not.toBeNull());
    expect(store.question).toMatchObject({
      title: "Saving invalidates the signature",
      text:
        "signed.pdf is signed (signature “Signature1”). Saving the changes into it invalidates the signature: readers will show " +
        "that the document changed after it was signed. Save a copy to keep the signed file as it is; this tab then shows the copy.",
    });
    expect(store.question!.choices.map((c) => c.label)).toEqual(["Save anyway", "Save a copy…"]);
    // A signed file whose fields the renderer doesn't list is still named signed.
    expect(signedQuestion("/d/signed.pdf", []).text).toMatch(/^signed\.pdf is signed\. Saving the changes into it invalidates the signature:/);
    host.dialogAnswer = "/d/signed-copy.pdf";
    act(() => store.question!.answer("copy"));
    await act(async () => void (ok = await saving));
    expect(ok).toBe(true);
    expect(lastSaveDialog().title).toBe("Save a copy of signed.pdf");
    expect(host.files.get("/d/signed.pdf")).toBe(signedBytes);
    expect(host.files.has("/d/signed-copy.pdf")).toBe(true);
    expect(store.docs[0]!.path).toBe("/d/signed-copy.pdf");
    // The copy carries no signature of its own to lose: saved again, no question.
    act(() => store.exec("doc-signed", touch));
    await act(async () => void (ok = await store.save("doc-signed", false)));
    expect(ok).toBe(true);
    expect(store.question).toBeNull();
    act(() => store.close("doc-signed"));

    // Two signatures, saved anyway: written, and asked only once.
    await act(async () => store.addSession(signedDoc("doc-twice", ["Author", "Witness"])));
    act(() => store.exec("doc-twice", touch));
    const twice = store.save("doc-twice", false);
    await vi.waitFor(() => expect(store.question).not.toBeNull());
    expect(store.question!.title).toBe("Saving invalidates the signatures");
    expect(store.question!.text).toMatch(/^signed\.pdf is signed \(2 signatures “Author” and “Witness”\)\. Saving the changes into it invalidates the signatures:/);
    act(() => store.question!.answer("anyway"));
    await act(async () => void (ok = await twice));
    expect(ok).toBe(true);
    expect(host.files.get("/d/signed.pdf")).not.toBe(signedBytes);
    act(() => store.exec("doc-twice", touch));
    await act(async () => void (ok = await store.save("doc-twice", false)));
    expect(ok).toBe(true);
    expect(store.question).toBeNull();
  });

  it("asks before another write lands on a file a tab holds that changed since that tab read it", async () => {
    host.files.set("/d/a.pdf", new Uint8Array([1]));
    host.links.set("/link/a.pdf", "/d/a.pdf");
    mount();
    await act(async () => void (await store.openPaths(["/d/a.pdf"])));
    let path: string | null = null;
    // Unchanged, or no tab's file: the path as it is.
    for (const p of ["/d/a.pdf", "/d/other.pdf"]) {
      await act(async () => void (path = await store.confirmWrite(p)));
      expect(path).toBe(p);
    }
    expect(store.question).toBeNull();

    host.files.set("/d/a.pdf", new Uint8Array([2, 2]));
    const asking = store.confirmWrite("/link/a.pdf");
    await vi.waitFor(() => expect(store.question).not.toBeNull());
    expect(store.question!.text).toBe("a.pdf is open in a tab, and another program changed it since that tab read it. Overwriting it replaces those changes.");
    host.dialogAnswer = "/d/elsewhere.pdf";
    act(() => store.question!.answer("elsewhere"));
    await act(async () => void (path = await asking));
    expect(path).toBe("/d/elsewhere.pdf");
    // Two writes that must ask are asked in turn, each answer its own.
    const first = store.confirmWrite("/d/a.pdf");
    const second = store.confirmWrite("/link/a.pdf");
    await vi.waitFor(() => expect(store.question).not.toBeNull());
    const asked = store.question!;
    act(() => asked.answer(null));
    expect(await first).toBeNull();
    await vi.waitFor(() => expect(store.question).not.toBeNull());
    expect(store.question).not.toBe(asked);
    act(() => store.question!.answer("overwrite"));
    expect(await second).toBe("/link/a.pdf");
  });
});
