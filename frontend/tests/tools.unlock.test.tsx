// @vitest-environment jsdom
// The unlock panel: the typed password, and no password question.
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { subscribePasswordPrompt } from "../src/core/passwords";
import { UnlockTool } from "../src/tools/panels/UnlockTool";
import { encryptPdf, host, isEncryptedPdf } from "./support/saveHost";
import { openAnswers } from "./support/toolHost";
import { button, inDocs, pdfOf, proposed, setUpToolPanels, store } from "./support/toolPanels";

vi.mock("../src/bridge", async () => (await import("./support/toolHost")).toolBridge);

setUpToolPanels();

describe("UnlockTool", () => {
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
});
