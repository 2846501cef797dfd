// @vitest-environment jsdom
// The batch: output names, the settings' checks, one file's run through its
// steps, and the panel running a list.
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { degrees, PDFDocument, PDFName } from "pdf-lib";

import { passwordTooLongText } from "../src/core/passwords";
import { defaultStep, outputName, resolveOutputName, runBatchFile, validateBatch } from "../src/tools/batch";
import type { BatchSettings, BatchStep } from "../src/tools/batch";
import { BatchTool } from "../src/tools/panels/BatchTool";
import { RunClaims } from "../src/tools/outputGuard";
import { flattenFormPdf, pixelAt, popplerPixels } from "./support/rawPdf";
import { encryptPdf, gate, host, opensWith } from "./support/saveHost";
import { links, openAnswers } from "./support/toolHost";
import { button, inDocs, pagesOf, pdfOf, setUpToolPanels, store } from "./support/toolPanels";

vi.mock("../src/bridge", async () => (await import("./support/toolHost")).toolBridge);

setUpToolPanels();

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
