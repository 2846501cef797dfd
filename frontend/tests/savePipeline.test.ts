import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import {
  BuildWorker,
  encryptPdf,
  host,
  isEncryptedPdf,
  encryptionWith,
  opensWith,
  resetHost,
  resetWorker,
  samplePdf,
  saveInvoke,
} from "./support/saveHost";
import { blankPage, fakeSource, makeDoc } from "./support/docs";

vi.mock("../src/bridge", () => ({
  invoke: (...a: Parameters<typeof saveInvoke>) => saveInvoke(...a),
  saveDialog: (options: unknown) => saveInvoke("plugin:dialog|save", { options }),
}));

import { setExportWorkerFactory } from "../src/core/saving/exportClient";
import { applyCommand } from "../src/model/history";
import type { EditCommand } from "../src/model/history";
import type { Doc, PageRef, Source } from "../src/model/model";
import type { OverlayObject, RedactObject, TextObject } from "../src/model/records";
import { canWriteRecovery } from "../src/core/saving/recoveryClient";
import {
  buildExportJob,
  canSaveInPlace,
  saveAsReason,
  forgetAppliedPassword,
  saveDoc,
  withPdfExtension,
  withSaveStage,
} from "../src/core/saving/savePipeline";

beforeAll(() => setExportWorkerFactory(() => new BuildWorker() as unknown as Worker));
beforeEach(() => {
  resetHost();
  resetWorker();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const noop: EditCommand = { label: "Touch", apply: (d) => ({ ...d }), revert: (d) => ({ ...d }) };

const callNames = () => host.calls.map((c) => c.name);

function redact(id: string): RedactObject {
  return { kind: "redact", id, x: 0, y: 0, width: 10, height: 10, rotation: 0, opacity: 1 };
}

/** A document opened from a file: one source whose path is the document's. */
function fileDoc(path: string, source: Source, over: Partial<Doc> = {}): Doc {
  return makeDoc([{ kind: "src", key: "p1", srcId: source.id, srcIndex: 0, rotation: 0 }], {
    path,
    sources: { [source.id]: source },
    ...over,
  });
}

// After a save the documents store points the document at the written file.
const afterSave = (doc: Doc, written: string): Doc => ({ ...doc, path: written, writtenPath: written, neverSaved: false });

describe("where a save goes", () => {
  it("saves in place only for an exactly matching path", () => {
    const one = { ...fakeSource("s1", [[100, 100]]), path: "/d/a.pdf" };
    const two = { ...fakeSource("s2", [[100, 100]]), path: "/d/b.pdf" };
    const cases: { name: string; doc: Doc; expected: boolean }[] = [
      { name: "no path", doc: makeDoc([blankPage("p")]), expected: false },
      { name: "opened from the file", doc: fileDoc("/d/a.pdf", one), expected: true },
      { name: "source path differs in case", doc: fileDoc("/d/A.pdf", one), expected: false },
      {
        name: "two sources, never written",
        doc: makeDoc([], { path: "/d/a.pdf", sources: { s1: one, s2: two } }),
        expected: false,
      },
      {
        name: "two sources, written to its path earlier",
        doc: makeDoc([], { path: "/d/a.pdf", writtenPath: "/d/a.pdf", sources: { s1: one, s2: two } }),
        expected: true,
      },
      {
        name: "written path differs in case",
        doc: makeDoc([], { path: "/d/a.pdf", writtenPath: "/d/A.PDF", sources: { s1: one, s2: two } }),
        expected: false,
      },
    ];
    for (const c of cases) expect(canSaveInPlace(c.doc), c.name).toBe(c.expected);
  });

  it("says why a plain Save has to ask where", () => {
    const one = { ...fakeSource("s1", [[100, 100]]), path: "/d/a.pdf" };
    const two = { ...fakeSource("s2", [[100, 100]]), path: "/d/b.pdf" };
    const rebuilt = { ...fakeSource("s3", [[100, 100]]), rebuiltFrom: { srcId: "s1", srcIndex: 0 } };
    const cases: [string, Doc, string | null][] = [
      ["opened from the file", fileDoc("/d/a.pdf", one), null],
      ["never saved anywhere", makeDoc([blankPage("p")]), null],
      ["pages of another file", makeDoc([], { path: "/d/a.pdf", sources: { s1: one, s2: two } }), "a.pdf now holds pages of another file. Choose where to save it."],
      ["redacted pages", makeDoc([], { path: "/d/a.pdf", sources: { s1: one, s3: rebuilt } }), "a.pdf has redacted pages now. Choose where to save the redacted file."],
      ["both, written to its path since", makeDoc([], { path: "/d/a.pdf", writtenPath: "/d/a.pdf", sources: { s1: one, s2: two, s3: rebuilt } }), null],
    ];
    for (const [name, doc, want] of cases) expect(saveAsReason(doc), name).toBe(want);
  });

  it.each([
    ["/d/out", "/d/out.pdf"],
    ["/d/out.PDF", "/d/out.PDF"],
    ["/d/out.pdf.txt", "/d/out.pdf.txt.pdf"],
  ])("withPdfExtension(%s) is %s", (given, expected) => expect(withPdfExtension(given)).toBe(expected));

  it("asks with the title when there is no path, and a cancel writes nothing", async () => {
    const doc = makeDoc([blankPage("p")], { title: "Notes.pdf" });
    host.dialogAnswer = null;
    expect(await saveDoc(doc, false)).toBeNull();
    expect(callNames()).toEqual(["plugin:dialog|save"]);
    expect(host.calls[0]!.payload).toEqual({
      options: { defaultPath: "Notes.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] },
    });
    expect(BuildWorker.jobs).toHaveLength(0);
  });

  it("adds .pdf to a chosen name and writes a real PDF there", async () => {
    host.dialogAnswer = "/d/out";
    const written = await saveDoc(makeDoc([blankPage("p", 200, 300)]), true);
    expect(written).toBe("/d/out.pdf");
    const bytes = host.files.get("/d/out.pdf")!;
    expect(new TextDecoder().decode(bytes.slice(0, 5))).toBe("%PDF-");
    expect(isEncryptedPdf(bytes)).toBe(false);
  });
});

describe("the export job", () => {
  it("takes only current pages' entries and used sources, in source order", async () => {
    const used1 = fakeSource("s1", [[100, 100]]);
    const unused = fakeSource("s2", [[100, 100]]);
    const used3 = fakeSource("s3", [[100, 100]]);
    const obj = (id: string): OverlayObject => redact(id);
    const doc = makeDoc(
      [
        { kind: "src", key: "a", srcId: "s3", srcIndex: 0, rotation: 0 },
        blankPage("b"),
        { kind: "src", key: "c", srcId: "s1", srcIndex: 0, rotation: 90, crop: { x: 1, y: 2, width: 3, height: 4 } },
      ],
      {
        title: "Report.PDF",
        sources: { s1: used1, s2: unused, s3: used3 },
        overlays: { a: [obj("o1")], gone: [obj("o2")] },
        formValues: { "s2::f": "kept" },
        ocrText: { b: { words: [], toPage: [1, 0, 0, 1, 0, 0] }, gone: { words: [], toPage: [1, 0, 0, 1, 0, 0] } },
      },
    );
    const job = await buildExportJob(doc, { flattenAnnots: true });
    expect(job.sources.map((s) => s.id)).toEqual(["s1", "s3"]);
    expect(job.sources[0]).not.toHaveProperty("password");
    expect(Object.keys(job.overlays!)).toEqual(["a"]);
    expect(Object.keys(job.ocrText!)).toEqual(["b"]);
    expect(job.formValues).toEqual({ "s2::f": "kept" });
    expect(job.pages).toEqual(doc.pages);
    expect(job.pages[2]).not.toBe(doc.pages[2]);
    expect(job).toMatchObject({ title: "Report", fileName: "Report.PDF", flattenForms: false, flattenAnnots: true });
  });

  it("brings the file a rebuilt page came from, also when none of its own pages is left", async () => {
    const origin = fakeSource("o", [[100, 100]]);
    const rebuilt = fakeSource("r", [[100, 100]]);
    rebuilt.rebuiltFrom = { srcId: "o", srcIndex: 0 };
    const doc = makeDoc([{ kind: "src", key: "a", srcId: "r", srcIndex: 0, rotation: 0 }], { sources: { o: origin, r: rebuilt } });
    const job = await buildExportJob(doc);
    expect(job.sources.map((s) => [s.id, s.rebuiltFrom])).toEqual([
      ["r", { srcId: "o", srcIndex: 0 }],
      ["o", undefined],
    ]);
  });

  it("carries a font for form values the standard fonts can't show", async () => {
    const fetched: string[] = [];
    vi.stubGlobal("fetch", async (url: string) => {
      fetched.push(url);
      return new Response(new Uint8Array([1, 2, 3]));
    });
    const source = fakeSource("s1", [[100, 100]]);
    const page: PageRef = { kind: "src", key: "a", srcId: "s1", srcIndex: 0, rotation: 0 };
    try {
      const plainJob = await buildExportJob(makeDoc([page], { sources: { s1: source }, formValues: { "s1::f": "Café", "s1::g": true } }));
      expect(Object.keys(plainJob.fonts!)).toEqual([]);
      const job = await buildExportJob(makeDoc([page], { sources: { s1: source }, formValues: { "s1::f": ["Paris", "Łódź"] } }));
      expect(Object.keys(job.fonts!)).toEqual(["opensans"]);
      expect(fetched).toHaveLength(1);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("loads each non-standard font face once and skips the standard ones", async () => {
    const fetched: string[] = [];
    vi.stubGlobal("fetch", async (url: string) => {
      fetched.push(url);
      return new Response(new Uint8Array([1, 2, 3]));
    });
    const text = (id: string, fontFamily: string, bold = false): TextObject => ({
      kind: "text", id, x: 0, y: 0, width: 50, height: 20, rotation: 0, opacity: 1, text: "hi", fontFamily,
      fontSize: 12, color: "#000000", align: "left", bold, italic: false, underline: false, strike: false,
      bg: null, border: null,
    });
    const doc = makeDoc([blankPage("p")], {
      overlays: { p: [text("1", "roboto"), text("2", "roboto"), text("3", "roboto", true), text("4", "times"), text("5", "no-such-font")] },
    });
    try {
      const job = await buildExportJob(doc);
      expect(Object.keys(job.fonts!).sort()).toEqual(["roboto", "roboto:b"]);
      expect(fetched).toHaveLength(2);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("fonts of blank text", () => {
  it("loads no font for a text box with nothing to draw", async () => {
    vi.stubGlobal("fetch", async () => new Response("gone", { status: 404 }));
    const doc = makeDoc([blankPage("p")], {
      overlays: {
        p: [
          {
            kind: "text", id: "t", x: 0, y: 0, width: 50, height: 20, rotation: 0, opacity: 1, text: " \n", fontFamily: "roboto",
            fontSize: 12, color: "#000000", align: "left", bold: false, italic: false, underline: false, strike: false,
            bg: "#ffff00", border: null,
          },
        ],
      },
    });
    try {
      const job = await buildExportJob(doc);
      expect(job.fonts).toEqual({});
      expect(job.overlays!.p).toHaveLength(1);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("save stages", () => {
  it("wraps every stage's failure with the stage's name", async () => {
    const plain = await samplePdf();
    const cases: { name: string; setup: () => Doc; saveAs: boolean; password?: string; expected: string }[] = [
      {
        name: "build",
        setup: () => {
          BuildWorker.failWith = "A page is broken";
          return makeDoc([blankPage("p")]);
        },
        saveAs: true,
        expected: "A page is broken (while building the PDF)",
      },
      {
        name: "protect",
        setup: () => {
          host.fail["protect_pdf"] = "Couldn't protect the PDF.";
          return makeDoc([blankPage("p")]);
        },
        saveAs: true,
        password: "pw",
        expected: "Couldn't protect the PDF. (while adding the password)",
      },
      {
        name: "re-apply: the file on disk is no longer protected",
        setup: () => {
          host.files.set("/d/a.pdf", plain);
          return fileDoc("/d/a.pdf", { ...fakeSource("s1", [[300, 400]]), path: "/d/a.pdf", password: "pw" });
        },
        saveAs: false,
        expected: "The original file isn't password-protected. (while re-applying the password)",
      },
      {
        name: "write",
        setup: () => {
          host.fail["write_file"] = "Couldn't write /d/out.pdf: Permission denied (os error 13)";
          return makeDoc([blankPage("p")]);
        },
        saveAs: true,
        expected: "Couldn't write /d/out.pdf: Permission denied (os error 13) (while writing the file)",
      },
    ];
    for (const c of cases) {
      resetHost();
      resetWorker();
      host.dialogAnswer = "/d/out.pdf";
      const doc = c.setup();
      await expect(saveDoc(doc, c.saveAs, { password: c.password }), c.name).rejects.toThrow(c.expected);
      // A failed save never leaves a new file behind.
      expect(host.files.has("/d/out.pdf"), c.name).toBe(false);
      expect(host.files.get("/d/a.pdf") ?? plain, c.name).toBe(plain);
    }
  });

  it("fails a stage that never answers after 60 seconds, naming it", async () => {
    vi.useFakeTimers();
    BuildWorker.hang = true;
    host.dialogAnswer = "/d/out.pdf";
    const saving = saveDoc(makeDoc([blankPage("p")]), true);
    let settled: unknown = "pending";
    saving.then(
      (v) => (settled = v),
      (e: Error) => (settled = e.message),
    );
    await vi.advanceTimersByTimeAsync(59_999);
    expect(settled).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    expect(settled).toBe("Save stuck while building the PDF (no response after 60s)");
    expect(callNames()).not.toContain("write_file");
  });

  it("ends a stuck build worker, so the saves after it get a new one", async () => {
    vi.useFakeTimers();
    BuildWorker.hang = true;
    host.dialogAnswer = "/d/stuck.pdf";
    const stuck = expect(saveDoc(makeDoc([blankPage("p")]), true)).rejects.toThrow(/^Save stuck while building/);
    await vi.advanceTimersByTimeAsync(60_000);
    await stuck;
    const made = BuildWorker.made;
    vi.useRealTimers();
    BuildWorker.hang = false;
    host.dialogAnswer = "/d/after.pdf";
    await expect(saveDoc(makeDoc([blankPage("p")]), true)).resolves.toBe("/d/after.pdf");
    expect(host.files.has("/d/after.pdf")).toBe(true);
    expect(host.files.has("/d/stuck.pdf")).toBe(false);
    expect(BuildWorker.made).toBe(made + 1);
  });

  it("takes a build that keeps saying it is under way for alive, and fails it a minute after its last word", async () => {
    vi.useFakeTimers();
    let finish!: (v: string) => void;
    const long = withSaveStage("building the PDF", (alive) => {
      const beat = setInterval(alive, 30_000);
      return new Promise<string>((r) => (finish = (v) => (clearInterval(beat), r(v))));
    });
    let settled: unknown = "pending";
    long.then((v) => (settled = v), (e: Error) => (settled = e.message));
    // Five minutes, far past the limit, with a word every half minute.
    await vi.advanceTimersByTimeAsync(300_000);
    expect(settled).toBe("pending");
    finish("built");
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe("built");

    let words = 0;
    const quiet = withSaveStage("building the PDF", (alive) => {
      setInterval(() => words++ < 3 && alive(), 30_000);
      return new Promise<string>(() => {});
    });
    let failed: unknown = "pending";
    quiet.catch((e: Error) => (failed = e.message));
    // The last word comes at 90 s: the stage fails at 150 s, not before.
    await vi.advanceTimersByTimeAsync(149_999);
    expect(failed).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    expect(failed).toBe("Save stuck while building the PDF (no response after 60s)");
    vi.clearAllTimers();
  });

  it("passes a stuck message on unchanged and drops a late result", async () => {
    vi.useFakeTimers();
    let finish!: (v: string) => void;
    const late = new Promise<string>((r) => (finish = r));
    const stage = withSaveStage("writing the file", () => late);
    const check = expect(stage).rejects.toThrow(/^Save stuck while writing the file \(no response after 60s\)$/);
    await vi.advanceTimersByTimeAsync(60_000);
    await check;
    finish("too late");
    await expect(withSaveStage("writing the file", () => Promise.reject(new Error("Save stuck already")))).rejects.toThrow(
      /^Save stuck already$/,
    );
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("passwords", () => {
  it("protects with the new password as user and owner password, allowing everything", async () => {
    host.dialogAnswer = "/d/secret.pdf";
    const password = "a b%ç";
    await saveDoc(makeDoc([blankPage("p")]), true, { password });
    const protect = host.calls.find((c) => c.name === "protect_pdf")!;
    expect(protect.headers).toEqual({
      "x-user-pw": encodeURIComponent(password),
      "x-owner-pw": encodeURIComponent(password),
      "x-perms": encodeURIComponent('{"print":true,"copy":true,"modify":true}'),
    });
    const written = host.files.get("/d/secret.pdf")!;
    expect(isEncryptedPdf(written)).toBe(true);
    expect(opensWith(written, password)).toBe(true);
  });

  it("keeps a protected file's password in place and drops it on Save as", async () => {
    const original = encryptPdf(await samplePdf(), "open-me");
    host.files.set("/d/locked.pdf", original);
    const source = { ...fakeSource("s1", [[300, 400]]), bytes: original, path: "/d/locked.pdf", password: "open-me" };
    const doc = fileDoc("/d/locked.pdf", source);

    expect(await saveDoc(doc, false)).toBe("/d/locked.pdf");
    const reprotect = host.calls.find((c) => c.name === "reprotect_pdf")!;
    expect(reprotect.headers).toEqual({ "x-pw": "open-me", "x-src-path": encodeURIComponent("/d/locked.pdf") });
    // The host checks the file on disk before anything is written.
    expect(callNames().indexOf("reprotect_pdf")).toBeLessThan(callNames().indexOf("write_file"));
    const inPlace = host.files.get("/d/locked.pdf")!;
    expect(inPlace).not.toBe(original);
    expect(opensWith(inPlace, "open-me")).toBe(true);
    expect(opensWith(inPlace, "")).toBe(false);

    host.dialogAnswer = "/d/copy.pdf";
    await saveDoc(doc, true);
    expect(isEncryptedPdf(host.files.get("/d/copy.pdf")!)).toBe(false);
  });

  it("keeps the file's protection when a plain Save has to ask for a new name, as after redacting", async () => {
    const original = encryptPdf(await samplePdf(), "open-me", "boss", ["--print=none"]);
    host.files.set("/d/locked.pdf", original);
    const source = { ...fakeSource("s1", [[300, 400]]), bytes: original, path: "/d/locked.pdf", password: "open-me" };
    // Page 1 redacted: a picture of itself in a source of its own.
    const redacted = { ...fakeSource("s2", [[300, 400]]), bytes: await samplePdf() };
    const doc = makeDoc([{ kind: "src", key: "p1", srcId: "s2", srcIndex: 0, rotation: 0 }], {
      path: "/d/locked.pdf",
      sources: { s1: source, s2: redacted },
    });
    expect(canSaveInPlace(doc)).toBe(false);
    host.dialogAnswer = "/d/locked redacted.pdf";
    expect(await saveDoc(doc, false)).toBe("/d/locked redacted.pdf");
    // The original, where it was opened from, is checked and lends its
    // encryption: both passwords, and printing still not allowed.
    const reprotect = host.calls.find((c) => c.name === "reprotect_pdf")!;
    expect(reprotect.headers).toEqual({ "x-pw": "open-me", "x-src-path": encodeURIComponent("/d/locked.pdf") });
    expect(callNames()).not.toContain("protect_pdf");
    const written = host.files.get("/d/locked redacted.pdf")!;
    expect(encryptionWith(written, "open-me")).toEqual({ is: "user", print: false });
    expect(encryptionWith(written, "boss")).toEqual({ is: "owner", print: false });
    expect(opensWith(written, "")).toBe(false);
    expect(host.files.get("/d/locked.pdf")).toBe(original);
    // The next plain Save goes to the same place with the same password.
    host.calls.length = 0;
    await saveDoc({ ...doc, path: "/d/locked redacted.pdf", writtenPath: "/d/locked redacted.pdf" }, false);
    expect(callNames()).not.toContain("plugin:dialog|save");
    expect(opensWith(host.files.get("/d/locked redacted.pdf")!, "open-me")).toBe(true);
  });

  it("writes an owner-password-only file without protection when saved in place", async () => {
    const ownerOnly = encryptPdf(await samplePdf(), "", "owner");
    host.files.set("/d/o.pdf", ownerOnly);
    const doc = fileDoc("/d/o.pdf", { ...fakeSource("s1", [[300, 400]]), bytes: ownerOnly, path: "/d/o.pdf" });
    await saveDoc(doc, false);
    expect(callNames()).not.toContain("reprotect_pdf");
    expect(isEncryptedPdf(host.files.get("/d/o.pdf")!)).toBe(false);
  });

  it("re-applies the password of a Save as with password on the next plain Save", async () => {
    host.dialogAnswer = "/d/new.pdf";
    const start = makeDoc([blankPage("p")], { id: "doc-mend1", neverSaved: true, dirty: true });
    try {
      const first = await saveDoc(start, true, { password: "s3cret" });
      const edited = applyCommand(afterSave(start, first!), noop);
      host.calls.length = 0;

      expect(await saveDoc(edited, false)).toBe("/d/new.pdf");
      expect(callNames()).not.toContain("plugin:dialog|save");
      const written = host.files.get("/d/new.pdf")!;
      expect(isEncryptedPdf(written)).toBe(true);
      expect(opensWith(written, "s3cret")).toBe(true);
      // Its content is protected on disk now, so it stays out of the recovery store.
      expect(canWriteRecovery(edited)).toBe(false);

      // Save as without a password writes an open file, and that is what a
      // later plain Save keeps.
      host.dialogAnswer = "/d/open.pdf";
      const open = afterSave(edited, (await saveDoc(edited, true))!);
      await saveDoc(applyCommand(open, noop), false);
      expect(isEncryptedPdf(host.files.get("/d/open.pdf")!)).toBe(false);
      expect(canWriteRecovery(open)).toBe(true);
    } finally {
      forgetAppliedPassword("doc-mend1");
    }
  });
});
