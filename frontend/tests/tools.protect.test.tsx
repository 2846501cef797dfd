// @vitest-environment jsdom
// The protect panel: the password fields and what the host is sent.
import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { ProtectTool } from "../src/tools/panels/ProtectTool";
import { encryptPdf, host, opensWith } from "./support/saveHost";
import { openAnswers } from "./support/toolHost";
import { answerPasswords, button, headerOf, inDocs, pdfOf, proposed, setUpToolPanels } from "./support/toolPanels";

vi.mock("../src/bridge", async () => (await import("./support/toolHost")).toolBridge);

setUpToolPanels();

describe("ProtectTool", () => {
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
});
