// @vitest-environment jsdom
// The merge panel, through the real build worker's code with files kept by a
// fake host.
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { subscribePasswordPrompt } from "../src/core/passwords";
import { MergeTool } from "../src/tools/panels/MergeTool";
import { encryptPdf, host } from "./support/saveHost";
import { openAnswers } from "./support/toolHost";
import { button, inDocs, pagesOf, pdfOf, setUpToolPanels, store } from "./support/toolPanels";

vi.mock("../src/bridge", async () => (await import("./support/toolHost")).toolBridge);

setUpToolPanels();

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
