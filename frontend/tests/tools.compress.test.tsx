// @vitest-environment jsdom
// The compress panel: the size line, and the call and file it makes.
import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { CompressTool, sizeChangeText } from "../src/tools/panels/CompressTool";
import { encryptPdf, host, isEncryptedPdf } from "./support/saveHost";
import { openAnswers } from "./support/toolHost";
import { answerPasswords, button, inDocs, pdfOf, proposed, setUpToolPanels } from "./support/toolPanels";

vi.mock("../src/bridge", async () => (await import("./support/toolHost")).toolBridge);

setUpToolPanels();

describe("CompressTool", () => {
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
});
