// @vitest-environment jsdom
// The text and Word conversion panel: pages, progress, cancelling and what
// is written.
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { ConvertTool } from "../src/tools/panels/ConvertTool";
import { host } from "./support/saveHost";
import { openAnswers } from "./support/toolHost";
import { button, inDocs, pdfOf, setUpToolPanels, store } from "./support/toolPanels";

vi.mock("../src/bridge", async () => (await import("./support/toolHost")).toolBridge);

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

setUpToolPanels();
beforeEach(() => {
  convertPages.gates.length = 0;
  convertPages.destroyed = 0;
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
