// @vitest-environment jsdom
// The OCR panel and the batch's OCR step around a recogniser that the test
// drives page by page (the engine itself is read for real in
// ocr.integration.test.ts): page lists, the texts, progress, cancelling, and
// what is written.
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { PDFDocument } from "pdf-lib";

import { host } from "./support/saveHost";
import { openAnswers } from "./support/toolHost";
import { button, inDocs, pdfOf, setUpToolPanels, store } from "./support/toolPanels";

vi.mock("../src/bridge", async () => (await import("./support/toolHost")).toolBridge);

// The recogniser: each page reports its progress, then waits for the test.
const reading = { gates: [] as (() => void)[], calls: [] as { bytes: Uint8Array; options: SearchableOptions }[], skipped: 0 };
vi.mock("../src/core/ocr", async (importOriginal) => {
  const real = await importOriginal<typeof import("../src/core/ocr")>();
  return {
    ...real,
    makeSearchablePdf: async (bytes: Uint8Array, options: SearchableOptions): Promise<SearchableResult> => {
      reading.calls.push({ bytes, options });
      const list = options.pages ?? [0, 1, 2];
      const read = list.length - reading.skipped;
      for (let pos = 0; pos < read; pos++) {
        if (options.signal?.aborted) throw real.ocrCancelled();
        options.onProgress?.({ n: pos + 1, total: read, page: list[pos]!, fraction: pos / read });
        await new Promise<void>((resolve) => reading.gates.push(resolve));
      }
      if (options.signal?.aborted) throw real.ocrCancelled();
      const out = read > 0 ? new TextEncoder().encode(`searchable ${list.join(",")}`) : bytes;
      return { bytes: out, ocred: read, skipped: reading.skipped, words: read * 3, failed: [] };
    },
  };
});

import { DocsProvider } from "../src/core/docsStore";
import type { SearchableOptions, SearchableResult } from "../src/core/ocr";
import { batchSteps, defaultStep, outputName, runBatchFile, type BatchSettings } from "../src/tools/batch";
import { RunClaims } from "../src/tools/outputGuard";
import { BatchTool } from "../src/tools/panels/BatchTool";
import { OcrTool, ocrResultText } from "../src/tools/panels/OcrTool";

const threePages = () => pdfOf([[200, 100], [200, 100], [200, 100]]);
const bar = () => screen.queryByRole("progressbar");
const nextPage = async () => {
  await waitFor(() => expect(reading.gates.length).toBe(1));
  act(() => reading.gates.shift()!());
};
const saveDialogs = () => host.calls.filter((c) => c.name === "plugin:dialog|save");
const text = (path: string) => new TextDecoder().decode(host.files.get(path));

setUpToolPanels();
beforeEach(() => {
  reading.gates.length = 0;
  reading.calls.length = 0;
  reading.skipped = 0;
});

async function openPanel() {
  host.files.set("/d/scan.pdf", await threePages());
  inDocs(<OcrTool />);
  expect(screen.getByText("OCR")).toBeTruthy();
  openAnswers.push("/d/scan.pdf");
  fireEvent.click(button("Choose PDF"));
  await screen.findByText(/· 3 pages/);
}

describe("OCR panel", () => {
  it.each([
    [1, 0, "1 page recognized"],
    [2, 0, "2 pages recognized"],
    [2, 1, "2 pages recognized, 1 already had text"],
  ])("%d read and %d skipped read %j", (ocred, skipped, want) => {
    expect(ocrResultText(ocred, skipped)).toBe(want);
  });

  it("reads the chosen pages once each, with progress per page, and writes the copy beside the input", async () => {
    await openPanel();
    expect(screen.getByText("Saves a copy named scan (OCR).pdf")).toBeTruthy();
    expect(screen.getByText("Reads small print reliably")).toBeTruthy();

    // A bad range fails before any dialog.
    fireEvent.change(screen.getByRole("textbox", { name: "Pages" }), { target: { value: "5" } });
    fireEvent.click(button("Make searchable"));
    await waitFor(() => expect(store.toast).toEqual(expect.objectContaining({ text: '"5" is outside 1-3.', kind: "error" })));
    expect(saveDialogs()).toHaveLength(0);

    fireEvent.change(screen.getByRole("textbox", { name: "Pages" }), { target: { value: "3,2,3" } });
    fireEvent.click(button("Fast"));
    expect(screen.getByText("About twice as fast")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Skip pages that already have text" }));
    host.dialogAnswer = "/d/out.pdf";
    fireEvent.click(button("Make searchable"));
    await waitFor(() => expect(bar()?.getAttribute("aria-label")).toBe("Page 1 of 2"));
    expect(button("Recognizing…").disabled).toBe(true);
    const [call] = reading.calls;
    expect(call!.options).toMatchObject({ pages: [2, 1], skipText: false, dpi: 200 });
    await nextPage();
    await waitFor(() => expect(bar()?.getAttribute("aria-label")).toBe("Page 2 of 2"));
    expect(bar()?.getAttribute("aria-valuenow")).toBe("50");
    await nextPage();
    await screen.findByText("Saved out.pdf");
    expect(screen.getByText("2 pages recognized")).toBeTruthy();
    expect(text("/d/out.pdf")).toBe("searchable 2,1");
    expect((saveDialogs()[0]!.payload as { options: { defaultPath: string } }).options.defaultPath).toBe("/d/scan (OCR).pdf");
    expect(bar()).toBeNull();
  });

  it("reads every page for a blank list and writes nothing when all of them had text", async () => {
    await openPanel();
    reading.skipped = 3;
    host.dialogAnswer = "/d/out.pdf";
    fireEvent.click(button("Make searchable"));
    await waitFor(() => expect(store.toast).toEqual(expect.objectContaining({ text: "Every page already has text, so there was nothing to recognize.", kind: "info" })));
    expect(reading.calls[0]!.options.pages).toBeUndefined();
    expect(reading.calls[0]!.options).toMatchObject({ skipText: true, dpi: 300 });
    expect(host.files.has("/d/out.pdf")).toBe(false);
    expect(screen.queryByText(/^Saved /)).toBeNull();
  });

  it("a cancel writes nothing, says so, and leaves the panel ready again", async () => {
    await openPanel();
    host.dialogAnswer = "/d/out.pdf";
    fireEvent.click(button("Make searchable"));
    await waitFor(() => expect(reading.gates.length).toBe(1));
    fireEvent.click(button("Cancel"));
    act(() => reading.gates.shift()!());
    await waitFor(() => expect(store.toast).toEqual(expect.objectContaining({ text: "OCR cancelled", kind: "info" })));
    expect(host.files.has("/d/out.pdf")).toBe(false);
    expect(bar()).toBeNull();
    await waitFor(() => expect(button("Make searchable").disabled).toBe(false));
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
  });

  it("a cancelled save dialog reads nothing", async () => {
    await openPanel();
    host.dialogAnswer = null;
    fireEvent.click(button("Make searchable"));
    await waitFor(() => expect(saveDialogs()).toHaveLength(1));
    await waitFor(() => expect(button("Make searchable").disabled).toBe(false));
    expect(reading.calls).toHaveLength(0);
  });
});

describe("the batch's OCR step", () => {
  const settings = (over: Partial<BatchSettings> = {}): BatchSettings => ({
    actions: [defaultStep("ocr")],
    outDir: "/out",
    pattern: "{name}{suffix}",
    overwrite: "rename",
    ...over,
  });

  it("stands between Flatten forms and To images, skips pages with text by default, and adds _ocr", () => {
    expect(batchSteps.map((s) => s.id)).toEqual(["unlock", "compress", "grayscale", "rotate", "flatten", "ocr", "toImages", "toText", "protect"]);
    expect(batchSteps.find((s) => s.id === "ocr")).toEqual({
      id: "ocr",
      label: "OCR",
      suffix: "_ocr",
      writesPdf: true,
      hint: "Adds searchable text to scanned pages",
    });
    expect(defaultStep("ocr")).toEqual({ id: "ocr", skipText: true });
    expect(outputName("{name}{suffix}", "/d/scan.pdf", [defaultStep("rotate"), defaultStep("ocr")])).toBe("scan_rotated_ocr");
  });

  it("hands the rotated bytes to the recogniser with its page progress, and writes what it gives back", async () => {
    host.files.set("/d/scan.pdf", await threePages());
    const seen: string[] = [];
    const claims = await RunClaims.forInputs(["/d/scan.pdf"]);
    const run = runBatchFile("/d/scan.pdf", settings({ actions: [defaultStep("rotate"), { id: "ocr", skipText: false }] }), claims, new AbortController().signal, (s) =>
      seen.push(s.detail ? `${s.step} · ${s.detail}` : s.step),
    );
    for (let i = 0; i < 3; i++) await nextPage();
    expect(await run).toEqual({ state: "done", outputs: ["/out/scan_rotated_ocr.pdf"] });
    expect(seen).toEqual(["Reading", "Rotate all pages", "OCR", "OCR · page 1 of 3", "OCR · page 2 of 3", "OCR · page 3 of 3", "Saving"]);
    const given = await PDFDocument.load(reading.calls[0]!.bytes);
    expect(given.getPage(0).getRotation().angle).toBe(90);
    expect(reading.calls[0]!.options).toMatchObject({ skipText: false });
    expect(reading.calls[0]!.options.dpi).toBeUndefined();
    expect(text("/out/scan_rotated_ocr.pdf")).toBe("searchable 0,1,2");
  });

  it("a cancel during recognition ends the file as cancelled with nothing written", async () => {
    host.files.set("/d/scan.pdf", await threePages());
    const controller = new AbortController();
    const run = runBatchFile("/d/scan.pdf", settings(), await RunClaims.forInputs(["/d/scan.pdf"]), controller.signal, () => {});
    await nextPage();
    await waitFor(() => expect(reading.gates.length).toBe(1));
    controller.abort();
    act(() => reading.gates.shift()!());
    expect(await run).toEqual({ state: "cancelled" });
    expect(host.files.has("/out/scan_ocr.pdf")).toBe(false);
  });

  it("is offered as a chip and shows its switch in the step list", async () => {
    render(
      <DocsProvider>
        <BatchTool />
      </DocsProvider>,
    );
    fireEvent.click(button("+ OCR"));
    expect([...document.querySelectorAll(".batch-step-name")].map((e) => e.textContent)).toEqual(["1. Compress", "2. OCR"]);
    const box = screen.getByRole("checkbox", { name: "Skip pages that already have text" }) as HTMLInputElement;
    expect(box.checked).toBe(true);
    fireEvent.click(box);
    expect(box.checked).toBe(false);
    expect(screen.queryByRole("button", { name: "+ OCR" })).toBeNull();
  });
});
