// @vitest-environment jsdom
// The tool panels in a page of their own: the shared rows and lists, the tab
// row, and the split and merge runs through the real build worker's code
// with files kept by a fake host.
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { PDFDocument } from "pdf-lib";

import { encryptPdf, host, resetHost, saveInvoke } from "./support/saveHost";
import { FakeWorker } from "./support/fakeWorker";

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

import { DocsProvider, useDocs } from "../src/core/docsStore";
import type { DocsStore } from "../src/core/docsStore";
import { setExportWorkerFactory } from "../src/core/exportClient";
import type { ExportRequest } from "../src/model/exportMessages";
import type { PasswordRequest } from "../src/model/model";
import { subscribePasswordPrompt } from "../src/core/passwords";
import { handleExportMessage } from "../src/worker/messages";
import { askSaveFile, pickFile, pickFiles, pickFolder } from "../src/tools/dialogs";
import { FileList } from "../src/tools/FileList";
import { MergeTool } from "../src/tools/MergeTool";
import { PickPdfRow } from "../src/tools/PickPdfRow";
import { Pill } from "../src/tools/Pill";
import { SplitTool } from "../src/tools/SplitTool";
import { ToolsPane } from "../src/tools/ToolsPane";
import { toolTabs } from "../src/tools/toolTabs";
import { usePickPdf } from "../src/tools/usePickPdf";

// The real worker's code, answering in this thread.
class InProcessWorker extends FakeWorker {
  override postMessage(message: Record<string, unknown>): void {
    void handleExportMessage(message as unknown as ExportRequest).then(({ reply }) => this.reply(reply));
  }
}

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
      expect(screen.getByText(/· 1 pages/)).toBeTruthy();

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
  it("announces its files, drops non-digits, and writes each group beside the input", async () => {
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
    await waitFor(async () => expect(await pagesOf("/d/r_part1.pdf")).toEqual([103, 102]));
    expect(await pagesOf("/d/r_part2.pdf")).toEqual([101]);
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
      expect(store.toast?.text).toBe("Wrote 1 file to /out. 1 file got a new name so it doesn't replace its source"),
    );
    expect(host.files.get("/d/r.pdf")).toEqual(input);
    expect(host.files.has("/out/r_part1.pdf")).toBe(false);
    expect(await pagesOf("/out/r_part1 (2).pdf")).toEqual([101, 102]);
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
