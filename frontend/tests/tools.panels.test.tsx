// @vitest-environment jsdom
// The tool panels in a page of their own: the shared rows and lists, the tab
// row, and the split and merge runs through the real build worker's code
// with files kept by a fake host.
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { degrees, PDFDocument, PDFName } from "pdf-lib";
import { flattenFormPdf, pixelAt, popplerPixels } from "./support/rawPdf";

import { encryptPdf, gate, host, isEncryptedPdf, opensWith, resetHost, saveInvoke } from "./support/saveHost";
import { InProcessWorker } from "./support/fakeWorker";

// What the open dialog answers next, in order (null: cancelled).
const openAnswers: (string | string[] | null)[] = [];
// Extra names for one file, as links give them: path -> the path it really is.
const links = new Map<string, string>();
vi.mock("../src/bridge", () => ({
  invoke: async (name: string, payload?: unknown, options?: { headers?: Record<string, string> }) => {
    if (name === "file_identities") {
      return (payload as { paths: string[] }).paths.map((p) => {
        const real = links.get(p) ?? p;
        return host.files.has(real) ? `1:${real}` : null;
      });
    }
    return saveInvoke(name, payload, options);
  },
  openDialog: async () => openAnswers.shift() ?? null,
  saveDialog: async (options: unknown) => saveInvoke("plugin:dialog|save", { options }),
}));

// The conversions stand in for the renderer (their own tests read real files):
// each page waits for the test, so a run can be watched and cancelled midway.
const convertPages = { gates: [] as (() => void)[], destroyed: 0 };
vi.mock("../src/convert/convertPdf", () => {
  const pages = async (options: { pages?: number[]; signal?: AbortSignal; onProgress?: (n: number, t: number) => void }) => {
    const chosen = options.pages ?? [];
    for (let k = 0; k < chosen.length; k++) {
      if (options.signal?.aborted) throw new DOMException("Cancelled", "AbortError");
      options.onProgress?.(k + 1, chosen.length);
      await new Promise<void>((resolve) => convertPages.gates.push(resolve));
    }
    return chosen.map((i) => `page ${i + 1}`).join(" ");
  };
  return {
    openPdfForReading: async () => ({ destroy: async () => void (convertPages.destroyed += 1) }),
    pdfToText: (_doc: unknown, options: Parameters<typeof pages>[0]) => pages(options),
    pdfToDocx: async (_doc: unknown, options: Parameters<typeof pages>[0] & { images?: boolean; title?: string }) =>
      new TextEncoder().encode(`docx ${options.title} images=${options.images} ${await pages(options)}`),
  };
});

import { DocsProvider, useDocs } from "../src/core/docsStore";
import type { DocsStore } from "../src/core/docsStore";
import { setExportWorkerFactory, setSplitWorkerCount } from "../src/core/exportClient";
import type { PasswordRequest } from "../src/model/model";
import { passwordTooLongText, subscribePasswordPrompt } from "../src/core/passwords";
import { defaultStep, outputName, resolveOutputName, runBatchFile, validateBatch } from "../src/tools/batch";
import { RunClaims } from "../src/tools/outputGuard";
import type { BatchSettings, BatchStep } from "../src/tools/batch";
import { BatchTool } from "../src/tools/BatchTool";
import { CompressTool, sizeChangeText } from "../src/tools/CompressTool";
import { ConvertTool } from "../src/tools/ConvertTool";
import { ExtractImagesTool, extractOutcome } from "../src/tools/ExtractImagesTool";
import { GrayscaleTool } from "../src/tools/GrayscaleTool";
import { ProtectTool } from "../src/tools/ProtectTool";
import { UnlockTool } from "../src/tools/UnlockTool";
import { askSaveFile, pickFile, pickFiles, pickFolder } from "../src/tools/dialogs";
import { FileList } from "../src/tools/FileList";
import { MergeTool } from "../src/tools/MergeTool";
import { PickPdfRow } from "../src/tools/PickPdfRow";
import { Pill } from "../src/tools/Pill";
import { SplitTool } from "../src/tools/SplitTool";
import { ToolsPane } from "../src/tools/ToolsPane";
import { toolTabs } from "../src/tools/toolTabs";
import { usePickPdf } from "../src/tools/usePickPdf";

let store!: DocsStore;
function Probe() {
  store = useDocs();
  return null;
}
const inDocs = (ui: React.ReactNode) =>
  render(
    <DocsProvider>
      <Probe />
      {ui}
    </DocsProvider>,
  );

async function pdfOf(sizes: [number, number][]): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  for (const s of sizes) doc.addPage(s);
  return doc.save();
}
const pagesOf = async (path: string) =>
  (await PDFDocument.load(host.files.get(path)!)).getPages().map((p) => p.getWidth());

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

// qpdf runs and PDF builds take longer than the default second on a busy machine.
configure({ asyncUtilTimeout: 20000 });
beforeAll(() => setExportWorkerFactory(() => new InProcessWorker() as unknown as Worker));
beforeEach(() => {
  resetHost();
  openAnswers.length = 0;
  links.clear();
  convertPages.gates.length = 0;
  convertPages.destroyed = 0;
});
afterEach(cleanup);

describe("file dialogs", () => {
  it("give one path, a list, or nothing on a cancel, and add the save filter's extension when missing", async () => {
    openAnswers.push("/d/a.pdf", ["/d/a.pdf", "/d/b.pdf"], null);
    expect(await pickFile("PDF", ["pdf"])).toBe("/d/a.pdf");
    expect(await pickFile("PDF", ["pdf"])).toBeNull();
    expect(await pickFiles("PDF", ["pdf"])).toEqual([]);
    openAnswers.push("/d/a.pdf", "/d");
    expect(await pickFiles("PDF", ["pdf"])).toEqual(["/d/a.pdf"]);
    expect(await pickFolder("/home")).toBe("/d");
    for (const [answer, want] of [
      ["/d/notes", "/d/notes.txt"],
      ["/d/NOTES.TXT", "/d/NOTES.TXT"],
      ["/d/notes.txt.bak", "/d/notes.txt.bak.txt"],
      [null, null],
    ] as const) {
      host.dialogAnswer = answer;
      expect(await askSaveFile("/d/a.txt", "Text", "txt")).toBe(want);
    }
  });
});

describe("FileList", () => {
  function List({ start }: { start: string[] }) {
    const [files, setFiles] = useState(start);
    return <FileList files={files} onChange={setFiles} empty="No files yet." />;
  }
  const names = () => [...document.querySelectorAll(".file-name")].map((e) => e.getAttribute("title"));

  it("keeps names that differ only in case as two files, and moves and removes the row clicked", () => {
    render(<List start={["/d/A.pdf", "/d/a.pdf", "/d/A.pdf"]} />);
    expect(names()).toEqual(["/d/A.pdf", "/d/a.pdf", "/d/A.pdf"]);
    const ups = screen.getAllByRole("button", { name: "Move up" }) as HTMLButtonElement[];
    const downs = screen.getAllByRole("button", { name: "Move down" }) as HTMLButtonElement[];
    expect(ups[0]!.disabled).toBe(true);
    expect(downs[2]!.disabled).toBe(true);
    fireEvent.click(downs[0]!);
    expect(names()).toEqual(["/d/a.pdf", "/d/A.pdf", "/d/A.pdf"]);
    fireEvent.click(screen.getAllByRole("button", { name: "Remove" })[0]!);
    expect(names()).toEqual(["/d/A.pdf", "/d/A.pdf"]);
    expect([...document.querySelectorAll(".file-idx")].map((e) => e.textContent)).toEqual(["1", "2"]);
    fireEvent.click(screen.getAllByRole("button", { name: "Remove" })[1]!);
    fireEvent.click(screen.getAllByRole("button", { name: "Remove" })[0]!);
    expect(screen.getByText("No files yet.")).toBeTruthy();
  });
});

describe("Pill", () => {
  it("shows a dot of its tone and takes its tooltip from the title, else the text", () => {
    render(
      <>
        <Pill tone="warning">Skipped</Pill>
        <Pill tone="danger" title="Couldn't read a.pdf">Failed</Pill>
      </>,
    );
    const [a, b] = [screen.getByText("Skipped"), screen.getByText("Failed")];
    expect([a.title, a.querySelector(".dot-warning") !== null]).toEqual(["Skipped", true]);
    expect([b.title, b.querySelector(".dot-danger") !== null]).toEqual(["Couldn't read a.pdf", true]);
  });
});

describe("ToolsPane", () => {
  it("draws every tool's tab in order and the chosen panel only", () => {
    const onPanel = vi.fn();
    const { rerender } = inDocs(<ToolsPane panel="merge" onPanel={onPanel} />);
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(toolTabs.map((t) => t.label));
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Merge");
    expect(screen.getByText("Merge files")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Split" }));
    expect(onPanel).toHaveBeenCalledWith("split");
    rerender(
      <DocsProvider>
        <ToolsPane panel="nope" onPanel={onPanel} />
      </DocsProvider>,
    );
    expect(screen.queryByRole("tab", { selected: true })).toBeNull();
    expect(document.querySelector(".tool-panel")).toBeNull();
  });
});

describe("usePickPdf", () => {
  function Picker() {
    const { file, pick } = usePickPdf();
    return <PickPdfRow file={file} running={false} onPick={() => void pick()} />;
  }

  it("decrypts a protected pick through the password question and keeps the last choice on a cancel", async () => {
    host.files.set("/d/plain.pdf", await pdfOf([[100, 100], [100, 100]]));
    host.files.set("/d/locked.pdf", encryptPdf(await pdfOf([[100, 100]]), "pw"));
    const answers: (string | null)[] = ["wrong", "pw", null];
    const asked: boolean[] = [];
    let seen: PasswordRequest | null = null;
    const stop = subscribePasswordPrompt((req) => {
      if (!req || req === seen) return;
      seen = req;
      asked.push(req.retry);
      const answer = answers.shift() ?? null;
      setTimeout(() => req.resolve(answer), 0);
    });
    try {
      inDocs(<Picker />);
      openAnswers.push("/d/plain.pdf");
      fireEvent.click(button("Choose PDF"));
      await screen.findByText(/· 2 pages/);
      expect(screen.getByText("plain.pdf").getAttribute("title")).toBe("/d/plain.pdf");

      openAnswers.push("/d/locked.pdf");
      fireEvent.click(button("Choose another PDF"));
      await screen.findByText("locked.pdf");
      expect(asked).toEqual([false, true]);
      expect(screen.getByText(/· 1 page$/)).toBeTruthy();

      openAnswers.push("/d/locked.pdf");
      fireEvent.click(button("Choose another PDF"));
      await waitFor(() => expect(asked).toEqual([false, true, false]));
      await act(() => new Promise((r) => setTimeout(r, 20)));
      expect(screen.getByText("locked.pdf")).toBeTruthy();
      expect(store.toast).toBeNull();

      // A file that isn't a PDF: its reason as an error toast, the choice unchanged.
      host.files.set("/d/junk.pdf", new TextEncoder().encode("not a pdf"));
      openAnswers.push("/d/junk.pdf");
      fireEvent.click(button("Choose another PDF"));
      await waitFor(() => expect(store.toast?.kind).toBe("error"));
      expect(store.toast!.text).toMatch(/^Couldn't read "junk\.pdf": /);
      expect(screen.getByText("locked.pdf")).toBeTruthy();
    } finally {
      stop();
    }
  });
});

describe("SplitTool", () => {
  // The split panel with /d/r.pdf of `count` pages chosen, one file a page.
  async function splitEachPage(count: number) {
    host.files.set("/d/r.pdf", await pdfOf(Array.from({ length: count }, (_, i) => [101 + i, 10] as [number, number])));
    inDocs(<SplitTool />);
    openAnswers.push("/d/r.pdf");
    fireEvent.click(button("Choose PDF"));
    await screen.findByText(`Creates ${count / 2} files: r_part1.pdf…`);
    fireEvent.change(screen.getByRole("textbox", { name: "Pages per file" }), { target: { value: "1" } });
  }

  it("starts its build workers as the panel opens, before a file is chosen, and splits in those", async () => {
    let made = 0;
    setExportWorkerFactory(() => {
      made += 1;
      return new InProcessWorker() as unknown as Worker;
    });
    setSplitWorkerCount(3);
    try {
      host.files.set("/d/r.pdf", await pdfOf([[101, 10], [102, 10], [103, 10]]));
      inDocs(<SplitTool />);
      expect(made).toBe(3);
      openAnswers.push("/d/r.pdf");
      fireEvent.click(button("Choose PDF"));
      await screen.findByText("Creates 2 files: r_part1.pdf…");
      fireEvent.click(button("Split"));
      await waitFor(() => expect(store.toast?.text).toBe("Wrote 2 files to /d"));
      expect(await pagesOf("/d/r_part2.pdf")).toEqual([103]);
      expect(made).toBe(3);
    } finally {
      setSplitWorkerCount(null);
      setExportWorkerFactory(() => new InProcessWorker() as unknown as Worker);
    }
  });

  it("announces its files, drops non-digits, writes each group beside the input, and names a second run around the first", async () => {
    host.files.set("/d/r.pdf", await pdfOf([[101, 10], [102, 10], [103, 10]]));
    inDocs(<SplitTool />);
    openAnswers.push("/d/r.pdf");
    fireEvent.click(button("Choose PDF"));
    await screen.findByText("Creates 2 files: r_part1.pdf…");
    expect(screen.getByText("/d").getAttribute("title")).toBe("/d");
    const perFile = screen.getByRole("textbox", { name: "Pages per file" });
    fireEvent.change(perFile, { target: { value: "1a0" } });
    expect((perFile as HTMLInputElement).value).toBe("10");
    fireEvent.change(perFile, { target: { value: "" } });
    expect(screen.getByText("Pages per file must be at least 1.").className).toBe("text-danger");
    expect(button("Split").disabled).toBe(true);
    fireEvent.change(perFile, { target: { value: "2" } });
    fireEvent.click(button("Split"));
    await waitFor(() => expect(store.toast?.text).toBe("Wrote 2 files to /d"));
    expect(await pagesOf("/d/r_part1.pdf")).toEqual([101, 102]);
    expect(await pagesOf("/d/r_part2.pdf")).toEqual([103]);

    fireEvent.click(button("Custom ranges"));
    const ranges = screen.getByRole("textbox", { name: "Ranges" });
    expect(screen.getByText('"5" is outside 1-3.')).toBeTruthy();
    fireEvent.change(ranges, { target: { value: "3-2; 1" } });
    expect(screen.getByText("Creates 2 files: r_part1.pdf…")).toBeTruthy();
    fireEvent.click(button("Split"));
    await waitFor(() =>
      expect(store.toast?.text).toBe("Wrote 2 files to /d. 2 files got new names so they don't replace existing files"),
    );
    expect(await pagesOf("/d/r_part1 (2).pdf")).toEqual([103, 102]);
    expect(await pagesOf("/d/r_part2 (2).pdf")).toEqual([101]);
    // The first run's parts are still there as written.
    expect(await pagesOf("/d/r_part1.pdf")).toEqual([101, 102]);
    expect(await pagesOf("/d/r_part2.pdf")).toEqual([103]);
  });

  it("gives an output that is the input by a link a new name, leaving the input whole", async () => {
    const input = await pdfOf([[101, 10], [102, 10]]);
    host.files.set("/d/r.pdf", input);
    links.set("/out/r_part1.pdf", "/d/r.pdf");
    inDocs(<SplitTool />);
    openAnswers.push("/d/r.pdf");
    fireEvent.click(button("Choose PDF"));
    await screen.findByText(/Creates 1 file: /);
    openAnswers.push("/out");
    fireEvent.click(button("Change"));
    await screen.findByText("/out");
    fireEvent.click(button("Split"));
    await waitFor(() =>
      expect(store.toast?.text).toBe("Wrote 1 file to /out. 1 file got a new name so it doesn't replace an existing file"),
    );
    expect(host.files.get("/d/r.pdf")).toEqual(input);
    expect(host.files.has("/out/r_part1.pdf")).toBe(false);
    expect(await pagesOf("/out/r_part1 (2).pdf")).toEqual([101, 102]);
  });
  it("writes the parts in batches, and a cancel keeps the batches written and names their parts", async () => {
    const count = 70;
    await splitEachPage(count);
    // The first batch, written before the last part is built, waits for the test.
    const parked = gate();
    let first: string[] | null = null;
    host.before.write_new_files = async (call) => {
      if (first) return;
      first = decodeURIComponent(call.headers?.["x-names"] ?? "").split("/");
      await parked.wait;
    };
    fireEvent.click(button("Split"));
    await waitFor(() => expect(first).not.toBeNull());
    const n = first!.length;
    expect(n).toBeGreaterThan(0);
    expect(n).toBeLessThan(count);
    expect(first).toEqual(Array.from({ length: n }, (_, k) => `r_part${k + 1}.pdf`));
    // The next parts are built while the batch is written.
    await waitFor(() => {
      const at = /^Part (\d+) of /.exec(document.querySelector(".tool-footer .tool-hint")?.textContent ?? "");
      expect(Number(at?.[1])).toBeGreaterThan(n);
    });
    fireEvent.click(button("Cancel"));
    parked.open();
    await waitFor(() => expect(store.toast?.text).toBe(`Cancelled: ${n} of ${count} files written to /d.`));
    expect(host.calls.filter((c) => c.name === "write_new_files" || c.name === "write_file")).toHaveLength(1);
    expect([...host.files.keys()].sort()).toEqual(["/d/r.pdf", ...first!.map((f) => `/d/${f}`)].sort());
    for (let k = 0; k < n; k++) expect(await pagesOf(`/d/r_part${k + 1}.pdf`)).toEqual([101 + k]);
    expect(screen.getByText("Written before the cancel:")).toBeTruthy();
    expect([...document.querySelectorAll(".tool-written .file-name")].map((e) => e.textContent)).toEqual(first);
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
    expect(button("Split").disabled).toBe(false);
  });
  it("a batch that can't be written fails the split with the reason, and no later batch is written", async () => {
    const count = 140;
    await splitEachPage(count);
    host.fail.write_new_files = "The disk is full";
    fireEvent.click(button("Split"));
    await waitFor(() => expect(store.toast?.text).toBe("Couldn't split: The disk is full"));
    expect(host.calls.filter((c) => c.name === "write_new_files")).toHaveLength(1);
    expect([...host.files.keys()]).toEqual(["/d/r.pdf"]);
    expect(button("Split").disabled).toBe(false);
  });
});

describe("MergeTool", () => {
  it("merges in list order once two entries are listed, and a cancelled password writes nothing", async () => {
    host.files.set("/d/a.pdf", await pdfOf([[201, 10]]));
    host.files.set("/d/b.pdf", await pdfOf([[202, 10], [203, 10]]));
    host.files.set("/d/c.pdf", encryptPdf(await pdfOf([[204, 10]]), "pw"));
    inDocs(<MergeTool />);
    expect(button("Merge").disabled).toBe(true);
    openAnswers.push(["/d/b.pdf"]);
    fireEvent.click(button("Add files"));
    await screen.findByText("b.pdf");
    expect(button("Merge").disabled).toBe(true);
    openAnswers.push(["/d/a.pdf", "/d/c.pdf"]);
    fireEvent.click(button("Add files"));
    await screen.findByText("c.pdf");

    let answer: string | null = null;
    let asked = 0;
    const stop = subscribePasswordPrompt((req) => {
      if (!req) return;
      asked += 1;
      setTimeout(() => req.resolve(answer), 0);
    });
    try {
      host.dialogAnswer = "/d/out";
      fireEvent.click(button("Merge"));
      await waitFor(() => expect(asked).toBe(1));
      await waitFor(() => expect(button("Merge").disabled).toBe(false));
      expect(host.files.has("/d/out.pdf")).toBe(false);
      expect(store.toast).toBeNull();
      const dialog = host.calls.find((c) => c.name === "plugin:dialog|save")!.payload as {
        options: { defaultPath: string };
      };
      expect(dialog.options.defaultPath).toBe("/d/b_merged.pdf");

      answer = "pw";
      fireEvent.click(button("Merge"));
      await waitFor(() => expect(store.toast?.text).toBe("Merged 3 files into out.pdf"));
      expect(await pagesOf("/d/out.pdf")).toEqual([202, 203, 201, 204]);
      expect(host.recent[0]).toBe("/d/out.pdf");
      expect(button("Open result")).toBeTruthy();
    } finally {
      stop();
    }
  });
});

describe("ConvertTool", () => {
  const nextPage = async () => {
    await waitFor(() => expect(convertPages.gates.length).toBe(1));
    act(() => convertPages.gates.shift()!());
  };
  const text = (path: string) => new TextDecoder().decode(host.files.get(path));

  it("converts the chosen pages in order with progress per page, and writes beside the input's name", async () => {
    host.files.set("/d/r.pdf", await pdfOf([[100, 100], [100, 100], [100, 100]]));
    inDocs(<ConvertTool format="txt" />);
    expect(screen.getByText("PDF → Text")).toBeTruthy();
    openAnswers.push("/d/r.pdf");
    fireEvent.click(button("Choose PDF"));
    await screen.findByText(/· 3 pages/);

    // A bad range stops before any dialog.
    fireEvent.change(screen.getByRole("textbox", { name: "Pages" }), { target: { value: "4" } });
    fireEvent.click(button("Convert to text"));
    await waitFor(() => expect(store.toast).toEqual(expect.objectContaining({ text: '"4" is outside 1-3.', kind: "error" })));
    expect(host.calls.some((c) => c.name === "plugin:dialog|save")).toBe(false);

    fireEvent.change(screen.getByRole("textbox", { name: "Pages" }), { target: { value: "3-2,3" } });
    host.dialogAnswer = "/d/out";
    fireEvent.click(button("Convert to text"));
    await waitFor(() => expect(screen.getByRole("progressbar").getAttribute("aria-label")).toBe("Page 1 of 2"));
    expect(button("Converting…").disabled).toBe(true);
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("0");
    await nextPage();
    await waitFor(() => expect(screen.getByRole("progressbar").getAttribute("aria-label")).toBe("Page 2 of 2"));
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("50");
    await nextPage();
    await screen.findByText("Saved out.txt");
    expect(text("/d/out.txt")).toBe("page 3 page 2");
    const dialog = host.calls.find((c) => c.name === "plugin:dialog|save")!.payload as { options: { defaultPath: string } };
    expect(dialog.options.defaultPath).toBe("/d/r.txt");
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(convertPages.destroyed).toBe(1);
  });

  it("writes nothing when cancelled, says so, and hands the title and image switch to the Word writer", async () => {
    host.files.set("/d/r.pdf", await pdfOf([[100, 100], [100, 100]]));
    inDocs(<ConvertTool format="docx" />);
    openAnswers.push("/d/r.pdf");
    fireEvent.click(button("Choose PDF"));
    await screen.findByText(/· 2 pages/);
    host.dialogAnswer = "/d/w.docx";
    fireEvent.click(button("Convert to Word"));
    await waitFor(() => expect(convertPages.gates.length).toBe(1));
    fireEvent.click(button("Cancel"));
    act(() => convertPages.gates.shift()!());
    await waitFor(() => expect(store.toast).toEqual(expect.objectContaining({ text: "Conversion cancelled", kind: "info" })));
    expect(host.files.has("/d/w.docx")).toBe(false);
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(convertPages.destroyed).toBe(1);

    fireEvent.click(screen.getByRole("button", { name: "Include images" }));
    fireEvent.click(button("Convert to Word"));
    await nextPage();
    await nextPage();
    await screen.findByText("Saved w.docx");
    expect(text("/d/w.docx")).toBe("docx r images=false page 1 page 2");
  });
});

describe("the PDF-operation panels", () => {
  const headerOf = (name: string, key: string) => decodeURIComponent(host.calls.find((c) => c.name === name)!.headers![key]!);
  const proposed = () =>
    (host.calls.filter((c) => c.name === "plugin:dialog|save").pop()!.payload as { options: { defaultPath: string } }).options
      .defaultPath;
  function answerPasswords(answers: (string | null)[]) {
    let seen: PasswordRequest | null = null;
    return subscribePasswordPrompt((req) => {
      if (!req || req === seen) return;
      seen = req;
      const answer = answers.shift() ?? null;
      setTimeout(() => req.resolve(answer), 0);
    });
  }

  it.each([
    [2_000_000, 500_000, "1.91 MB → 488 KB (75% smaller)"],
    [1000, 1000, "1000 B → 1000 B (0% smaller)"],
    [1000, 1300, "1000 B → 1 KB (0% smaller)"],
    [200, 101, "200 B → 101 B (50% smaller)"],
  ])("sizes %d → %d read %j", (before, after, want) => {
    expect(sizeChangeText(before, after)).toBe(want);
  });

  it("compresses a protected file after its password, at the chosen strength, sizes from disk", async () => {
    const locked = encryptPdf(await pdfOf([[100, 100]]), "pw");
    host.files.set("/d/big.pdf", locked);
    host.reply.compress_pdf = () => new Uint8Array(100);
    const stop = answerPasswords(["pw"]);
    try {
      inDocs(<CompressTool />);
      expect(screen.getByText("110 dpi images, good for screens")).toBeTruthy();
      fireEvent.click(button("High"));
      expect(screen.getByText("72 dpi images, smallest file")).toBeTruthy();
      openAnswers.push("/d/big.pdf");
      fireEvent.click(button("Choose PDF"));
      await screen.findByText("big.pdf");
      host.dialogAnswer = "/d/small";
      fireEvent.click(button("Compress"));
      await screen.findByText("Saved small.pdf");
      const sent = host.calls.find((c) => c.name === "compress_pdf")!;
      expect(sent.headers!["x-preset"]).toBe("high");
      expect(isEncryptedPdf(sent.payload as Uint8Array)).toBe(false);
      expect(proposed()).toBe("/d/big_compressed.pdf");
      expect(host.files.get("/d/small.pdf")!.length).toBe(100);
      expect(screen.getByText(sizeChangeText(locked.length, 100))).toBeTruthy();
      expect(host.recent[0]).toBe("/d/small.pdf");

      // A newly chosen file clears the row.
      host.files.set("/d/other.pdf", await pdfOf([[100, 100]]));
      openAnswers.push("/d/other.pdf");
      fireEvent.click(button("Choose another PDF"));
      await screen.findByText("other.pdf");
      expect(screen.queryByText("Saved small.pdf")).toBeNull();
    } finally {
      stop();
    }
  });

  it("protects only with two equal passwords, replaces an old password, and empties the fields", async () => {
    host.files.set("/d/a.pdf", encryptPdf(await pdfOf([[100, 100]]), "old"));
    const stop = answerPasswords(["old", "old"]);
    try {
      inDocs(<ProtectTool />);
      openAnswers.push("/d/a.pdf");
      fireEvent.click(button("Choose PDF"));
      await screen.findByText("a.pdf");
      const field = (name: string) => screen.getByLabelText(name) as HTMLInputElement;
      fireEvent.change(field("Password"), { target: { value: "new" } });
      expect(button("Protect").disabled).toBe(true);
      fireEvent.change(field("Repeat password"), { target: { value: "ne" } });
      expect(screen.getByText("The passwords don't match.")).toBeTruthy();
      expect(button("Protect").disabled).toBe(true);
      fireEvent.change(field("Repeat password"), { target: { value: "" } });
      expect(screen.queryByText("The passwords don't match.")).toBeNull();
      fireEvent.change(field("Repeat password"), { target: { value: "new" } });
      fireEvent.click(screen.getByRole("button", { name: "Allow printing" }));
      fireEvent.click(screen.getByRole("button", { name: "Allow editing" }));
      host.dialogAnswer = "/d/out.pdf";
      fireEvent.click(button("Protect"));
      await screen.findByText("Saved out.pdf");
      expect(proposed()).toBe("/d/a_protected.pdf");
      expect(JSON.parse(headerOf("protect_pdf", "x-perms"))).toEqual({ print: false, copy: true, modify: true });
      // No owner password typed: none is sent, and the host's own random one
      // keeps the permissions binding on "new".
      expect(headerOf("protect_pdf", "x-owner-pw")).toBe("");
      const out = host.files.get("/d/out.pdf")!;
      expect([opensWith(out, "new"), opensWith(out, "old")]).toEqual([true, false]);
      expect([field("Password").value, field("Repeat password").value]).toEqual(["", ""]);
      expect(screen.getByRole("button", { name: "Allow editing" }).getAttribute("aria-pressed")).toBe("true");

      // A typed owner password is the one sent.
      fireEvent.change(field("Owner password"), { target: { value: "boss" } });
      fireEvent.change(field("Password"), { target: { value: "new" } });
      fireEvent.change(field("Repeat password"), { target: { value: "new" } });
      host.calls.length = 0;
      host.dialogAnswer = "/d/out2.pdf";
      fireEvent.click(button("Protect"));
      await screen.findByText("Saved out2.pdf");
      expect(headerOf("protect_pdf", "x-owner-pw")).toBe("boss");
    } finally {
      stop();
    }
  });

  it("unlocks with the typed password only: a wrong one is the host's text, with no password question", async () => {
    host.files.set("/d/s.pdf", encryptPdf(await pdfOf([[100, 100]]), "pw"));
    let asked = 0;
    const stop = subscribePasswordPrompt((req) => void (req && (asked += 1)));
    try {
      inDocs(<UnlockTool />);
      openAnswers.push("/d/s.pdf");
      fireEvent.click(button("Choose PDF"));
      await screen.findByText("s.pdf");
      const field = screen.getByLabelText("Password") as HTMLInputElement;
      fireEvent.change(field, { target: { value: "nope" } });
      fireEvent.click(button("Unlock"));
      await waitFor(() => expect(store.toast).toEqual(expect.objectContaining({ text: "That password didn't work.", kind: "error" })));
      expect(asked).toBe(0);
      fireEvent.change(field, { target: { value: "pw" } });
      host.dialogAnswer = "/d/open.pdf";
      fireEvent.click(button("Unlock"));
      await screen.findByText("Saved open.pdf");
      expect(proposed()).toBe("/d/s_unlocked.pdf");
      expect(isEncryptedPdf(host.files.get("/d/open.pdf")!)).toBe(false);
      expect(field.value).toBe("");
    } finally {
      stop();
    }
  });

  it("turns to grayscale after the save dialog, and a cancelled dialog writes nothing", async () => {
    host.files.set("/d/c.pdf", await pdfOf([[100, 100]]));
    host.reply.grayscale_pdf = () => new TextEncoder().encode("gray");
    inDocs(<GrayscaleTool />);
    openAnswers.push("/d/c.pdf");
    fireEvent.click(button("Choose PDF"));
    fireEvent.click(await screen.findByRole("button", { name: "Convert to grayscale" }));
    await waitFor(() => expect(button("Convert to grayscale").disabled).toBe(false));
    expect(host.calls.some((c) => c.name === "grayscale_pdf")).toBe(false);
    expect(proposed()).toBe("/d/c_gray.pdf");
    host.dialogAnswer = "/d/g.pdf";
    fireEvent.click(button("Convert to grayscale"));
    await screen.findByText("Saved g.pdf");
    expect(new TextDecoder().decode(host.files.get("/d/g.pdf"))).toBe("gray");
  });

  it.each([
    [{ saved: 2, skipped: 1 }, { message: "Saved 2 images to /o (1 skipped)" }],
    [{ saved: 1, skipped: 0 }, { message: "Saved 1 image to /o" }],
    [{ saved: 0, skipped: 3 }, { toast: "No images could be saved (3 skipped)." }],
    [{ saved: 0, skipped: 0 }, { toast: "This PDF has no embedded images." }],
  ])("extracting %j reads %j", (counts, want) => {
    expect(extractOutcome({ ...counts, files: [] }, "/o")).toEqual(want);
  });

  it("extracts into the picked file's folder, or the one chosen, with the stem", async () => {
    host.files.set("/d/photo.pdf", await pdfOf([[100, 100]]));
    host.reply.extract_images = () => ({ saved: 3, skipped: 0, files: [] });
    inDocs(<ExtractImagesTool />);
    openAnswers.push("/d/photo.pdf");
    fireEvent.click(button("Choose PDF"));
    await screen.findByText("Files are named photo_p001_01.jpg…");
    openAnswers.push("/pics");
    fireEvent.click(button("Change"));
    await screen.findByText("/pics");
    fireEvent.click(button("Extract"));
    await screen.findByText("Saved 3 images to /pics");
    expect([headerOf("extract_images", "x-out-dir"), headerOf("extract_images", "x-stem")]).toEqual(["/pics", "photo"]);
    expect(host.recent).toEqual([]);
  });
});

describe("batch", () => {
  const steps = (...ids: BatchStep["id"][]) => ids.map(defaultStep);
  const settings = (over: Partial<BatchSettings> = {}): BatchSettings => ({
    actions: steps("compress"),
    outDir: "/out",
    pattern: "{name}{suffix}",
    overwrite: "rename",
    ...over,
  });

  it.each([
    ["{name}{suffix}", "/d/report.pdf", steps("unlock", "compress", "protect"), "report_unlocked_compressed_protected"],
    ["{name}{suffix}", "/d/report.pdf", steps("compress", "toText", "toImages"), "report_compressed"],
    ['<{name}>:"/\\|?*\u0001', "/d/a.b.pdf", [], "_a.b_________"],
    ["  {name}... ", "/d/x.pdf", [], "x"],
    // Nothing left after trimming: the stem as it is.
    ["{name}", "/d/ ..pdf", [], " ."],
  ])("template %j on %s names %j", (pattern, source, list, want) => {
    expect(outputName(pattern, source, list)).toBe(want);
  });

  it.each([
    [{ actions: [] }, "Add at least one step."],
    [{ outDir: "" }, "Choose an output folder."],
    [{ pattern: "{suffix}" }, "The file name needs {name}, or every file would get the same name."],
    [{ actions: steps("protect", "compress") }, "Protect has to be the last step."],
    [{ actions: steps("compress", "protect") }, "Enter a password for Protect."],
    [{ actions: [defaultStep("compress"), { id: "protect", password: "a".repeat(128) }] }, passwordTooLongText],
    [{ actions: [defaultStep("compress"), { id: "protect", password: "a".repeat(127) }] }, null],
    [{ actions: steps("compress", "unlock") }, "Unlock has to be the first step."],
    [{ actions: steps("compress", "grayscale", "compress") }, "Each step can only be used once."],
    [{ actions: steps("unlock", "compress") }, null],
  ] as const)("settings %j give %j", (over, want) => {
    expect(validateBatch(settings(over as Partial<BatchSettings>))).toBe(want);
  });

  it("never names an output after any input of the run, even through a linked folder, in any mode", async () => {
    host.files.set("/d/a.pdf", await pdfOf([[100, 100]]));
    host.files.set("/d/b.pdf", await pdfOf([[100, 100]]));
    host.files.set("/e/x.pdf", await pdfOf([[100, 100]]));
    // /link is /d by another name.
    for (const n of ["a.pdf", "b.pdf", "a (2).pdf", "x.pdf"]) links.set(`/link/${n}`, `/d/${n}`);
    const pdfIn = (folder: string) => (b: string) => [`${folder}/${b}.pdf`];
    const claims = await RunClaims.forInputs(["/d/a.pdf"]);
    expect(await resolveOutputName("a", pdfIn("/link"), "overwrite", claims)).toBe("a (2)");
    expect(await resolveOutputName("a", pdfIn("/link"), "rename", claims)).toBe("a (2)");
    expect(await resolveOutputName("a", pdfIn("/link"), "skip", claims)).toBeNull();
    // Another existing file is replaced, renamed around or skipped, as asked.
    expect(await resolveOutputName("b", pdfIn("/link"), "overwrite", claims)).toBe("b");
    expect(await resolveOutputName("b", pdfIn("/link"), "rename", claims)).toBe("b (2)");
    host.files.set("/d/a (2).pdf", await pdfOf([[100, 100]]));
    expect(await resolveOutputName("a", pdfIn("/link"), "overwrite", claims)).toBe("a (3)");
    expect(await resolveOutputName("c", pdfIn("/link"), "skip", claims)).toBe("c");
    // Every listed input counts, not only the file at hand, and "Replace" replaces none of them.
    const listed = await RunClaims.forInputs(["/e/x.pdf", "/d/a.pdf", "/d/b.pdf"]);
    expect(await resolveOutputName("b", pdfIn("/link"), "overwrite", listed)).toBe("b (2)");
    expect(await resolveOutputName("x", pdfIn("/e"), "overwrite", listed)).toBe("x (2)");
  });

  it.each(["overwrite", "rename"] as const)(
    "in %s mode, writes no output over another listed file or over an earlier output of the run",
    async (mode) => {
      host.reply.compress_pdf = (call) => call.payload;
      const a = await pdfOf([[100, 100]]);
      const aCompressed = await pdfOf([[200, 200]]);
      const other = await pdfOf([[300, 300]]);
      host.files.set("/d/a.pdf", a);
      host.files.set("/d/a_compressed.pdf", aCompressed);
      host.files.set("/f/a.pdf", other);
      const list = ["/d/a.pdf", "/d/a_compressed.pdf", "/f/a.pdf"];
      const signal = new AbortController().signal;

      // The steps' suffix makes one input's output the name of another input.
      let claims = await RunClaims.forInputs(list);
      const run = settings({ outDir: "/d", overwrite: mode });
      const outs = [];
      for (const path of list) outs.push(await runBatchFile(path, run, claims, signal, () => {}));
      expect(outs).toEqual([
        { state: "done", outputs: ["/d/a_compressed (2).pdf"] },
        { state: "done", outputs: ["/d/a_compressed_compressed.pdf"] },
        { state: "done", outputs: ["/d/a_compressed (3).pdf"] },
      ]);
      expect(host.files.get("/d/a.pdf")).toBe(a);
      expect(host.files.get("/d/a_compressed.pdf")).toBe(aCompressed);
      expect(await pagesOf("/d/a_compressed (2).pdf")).toEqual([100]);
      expect(await pagesOf("/d/a_compressed_compressed.pdf")).toEqual([200]);
      expect(await pagesOf("/d/a_compressed (3).pdf")).toEqual([300]);

      // "{name}" alone: two inputs of one name from different folders, into a third.
      claims = await RunClaims.forInputs(["/d/a.pdf", "/f/a.pdf"]);
      const named = settings({ outDir: "/out", pattern: "{name}", overwrite: mode });
      expect(await runBatchFile("/d/a.pdf", named, claims, signal, () => {})).toEqual({ state: "done", outputs: ["/out/a.pdf"] });
      expect(await runBatchFile("/f/a.pdf", named, claims, signal, () => {})).toEqual({ state: "done", outputs: ["/out/a (2).pdf"] });
      expect(await pagesOf("/out/a.pdf")).toEqual([100]);
      expect(await pagesOf("/out/a (2).pdf")).toEqual([300]);
    },
  );

  it("runs the steps in order on one file, and reports a protected or broken source as its own failure", async () => {
    const doc = await PDFDocument.create();
    doc.addPage([100, 200]).setRotation(degrees(180));
    host.files.set("/d/r.pdf", encryptPdf(await doc.save(), "pw"));
    host.files.set("/d/broken.pdf", new TextEncoder().encode("%PDF-1.7 nothing else"));
    host.reply.compress_pdf = (call) => call.payload;
    const seen: string[] = [];
    const onStatus = (s: { step: string; detail?: string }) => seen.push(s.step);
    const signal = new AbortController().signal;
    const rotate: BatchStep = { id: "rotate", degrees: 270 };

    const locked = await runBatchFile("/d/r.pdf", settings({ actions: [rotate] }), await RunClaims.forInputs(["/d/r.pdf"]), signal, onStatus);
    expect(locked).toEqual({ state: "error", message: "Password-protected. Add an Unlock step with its password." });
    const wrong = await runBatchFile("/d/r.pdf", settings({ actions: [{ id: "unlock", password: "no" }, rotate] }), await RunClaims.forInputs(["/d/r.pdf"]), signal, onStatus);
    expect(wrong).toEqual({ state: "error", message: "Unlock: that password didn't open this file." });

    seen.length = 0;
    const ok = await runBatchFile(
      "/d/r.pdf",
      settings({ actions: [{ id: "unlock", password: "pw" }, rotate, defaultStep("compress"), defaultStep("flatten")] }),
      await RunClaims.forInputs(["/d/r.pdf"]),
      signal,
      onStatus,
    );
    expect(ok).toEqual({ state: "done", outputs: ["/out/r_unlocked_rotated_compressed_flat.pdf"] });
    expect(seen).toEqual(["Reading", "Rotate all pages", "Compress", "Flatten forms", "Saving"]);
    const out = await PDFDocument.load(host.files.get("/out/r_unlocked_rotated_compressed_flat.pdf")!);
    expect(out.getPage(0).getRotation().angle).toBe(90);

    const broken = await runBatchFile("/d/broken.pdf", settings({ actions: [rotate] }), await RunClaims.forInputs(["/d/broken.pdf"]), signal, onStatus);
    expect(broken).toEqual({ state: "error", message: "Couldn't read the PDF: it has no readable page tree." });
    expect(host.files.has("/out/broken_rotated.pdf")).toBe(false);

    // Protect sends the step's password as the user password alone: the
    // host makes the owner password, which no one is told.
    host.calls.length = 0;
    const locked2 = await runBatchFile(
      "/d/r.pdf",
      settings({ actions: [{ id: "unlock", password: "pw" }, { id: "protect", password: "new" }] }),
      await RunClaims.forInputs(["/d/r.pdf"]),
      signal,
      onStatus,
    );
    expect(locked2).toEqual({ state: "done", outputs: ["/out/r_unlocked_protected.pdf"] });
    const protect = host.calls.find((c) => c.name === "protect_pdf")!;
    expect([protect.headers!["x-user-pw"], protect.headers!["x-owner-pw"]]).toEqual(["new", ""]);
    expect(opensWith(host.files.get("/out/r_unlocked_protected.pdf")!, "new")).toBe(true);
  });

  it("flattens and rotates as the editor saves: a checkbox without a look, a radio group with /Opt, a page turned 45 degrees", async () => {
    host.files.set("/d/form.pdf", flattenFormPdf());
    const signal = new AbortController().signal;
    const flat = await runBatchFile("/d/form.pdf", settings({ actions: [defaultStep("flatten"), { id: "rotate", degrees: 90 }] }), await RunClaims.forInputs(["/d/form.pdf"]), signal, () => {});
    expect(flat).toEqual({ state: "done", outputs: ["/out/form_flat_rotated.pdf"] });
    const bytes = host.files.get("/out/form_flat_rotated.pdf")!;
    const out = await PDFDocument.load(bytes);
    expect(out.catalog.get(PDFName.of("AcroForm"))).toBeUndefined();
    expect(out.getPage(0).node.get(PDFName.of("Annots"))).toBeUndefined();
    // 45 counts as a quarter turn, and the batch's quarter turn comes on top.
    expect(out.getPage(0).getRotation().angle).toBe(180);
    // Drawn into the page: the tick of the checked box, the chosen button alone.
    const img = popplerPixels(bytes);
    const at = (x: number, y: number) => pixelAt(img, 199 - x, y);
    let tick = 0;
    for (let y = 23; y < 57; y++) for (let x = 23; x < 57; x++) if (at(x, y).every((v) => v < 80)) tick++;
    expect(tick).toBeGreaterThan(100);
    expect(at(155, 35)).toEqual([0, 255, 0]);
    expect(at(115, 35)).not.toEqual([0, 255, 0]);
  });

  it("runs the listed files one after another, stops at a cancel and counts what was done", async () => {
    for (const n of ["a", "b", "c"]) host.files.set(`/d/${n}.pdf`, await pdfOf([[100, 100]]));
    const parked = gate();
    let compressions = 0;
    host.reply.compress_pdf = (call) => call.payload;
    host.before.compress_pdf = async () => {
      compressions += 1;
      if (compressions === 2) await parked.wait;
    };
    inDocs(<BatchTool />);
    expect(screen.getByText("Add some PDFs.").className).toBe("text-muted");
    openAnswers.push(["/d/a.pdf", "/d/b.pdf", "/d/a.pdf"]);
    fireEvent.click(button("Add files"));
    await screen.findByText("b.pdf");
    openAnswers.push(["/d/b.pdf", "/d/c.pdf"]);
    fireEvent.click(button("Add files"));
    await screen.findByText("c.pdf");
    expect([...document.querySelectorAll(".file-name")].map((e) => e.textContent)).toEqual(["a.pdf", "b.pdf", "c.pdf"]);
    expect(screen.getByText("/d")).toBeTruthy();
    expect(screen.getByText("e.g. a_compressed.pdf")).toBeTruthy();

    // A chip adds its step at the end, where Unlock may not stand.
    fireEvent.click(button("+ Unlock"));
    expect(screen.getByText("Unlock has to be the first step.").className).toBe("text-danger");
    expect(button("Run batch").disabled).toBe(true);
    fireEvent.click(screen.getAllByRole("button", { name: "Move up" })[1]!);
    expect([...document.querySelectorAll(".batch-step-name")].map((e) => e.textContent)).toEqual(["1. Unlock", "2. Compress"]);
    expect(screen.getByText("3 files ready")).toBeTruthy();

    fireEvent.click(button("Run batch"));
    await waitFor(() => expect(compressions).toBe(2));
    expect(screen.getByText("Compress")).toBeTruthy();
    expect(screen.getByText("Queued")).toBeTruthy();
    expect(screen.getByRole("progressbar").getAttribute("aria-label")).toBe("1 of 3");
    fireEvent.click(button("Cancel"));
    parked.open();
    await waitFor(() => expect(store.toast).toEqual({ kind: "info", text: "Batch finished: 1 done, 2 cancelled." }));
    expect([...document.querySelectorAll(".batch-pill")].map((e) => e.textContent)).toEqual(["Done", "Cancelled", "Cancelled"]);
    expect(host.files.has("/d/a_unlocked_compressed.pdf")).toBe(true);
    expect(host.files.has("/d/b_unlocked_compressed.pdf")).toBe(false);
    expect(compressions).toBe(2);
  });
});
