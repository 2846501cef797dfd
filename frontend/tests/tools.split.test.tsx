// @vitest-environment jsdom
// The split panel, through the real build worker's code with files kept by a
// fake host: the parts it announces and writes, their names beside earlier
// runs and linked inputs, and the batches it writes them in.
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { setExportWorkerFactory, setSplitWorkerCount } from "../src/core/saving/exportClient";
import { SplitTool } from "../src/tools/panels/SplitTool";
import { InProcessWorker } from "./support/fakeWorker";
import { gate, host } from "./support/saveHost";
import { links, openAnswers } from "./support/toolHost";
import { button, inDocs, pagesOf, pdfOf, setUpToolPanels, store } from "./support/toolPanels";

vi.mock("../src/bridge", async () => (await import("./support/toolHost")).toolBridge);

setUpToolPanels();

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
