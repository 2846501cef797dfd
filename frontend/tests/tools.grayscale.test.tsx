// @vitest-environment jsdom
// The grayscale panel: the save dialog before the host's work.
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { GrayscaleTool } from "../src/tools/panels/GrayscaleTool";
import { host } from "./support/saveHost";
import { openAnswers } from "./support/toolHost";
import { button, inDocs, pdfOf, proposed, setUpToolPanels } from "./support/toolPanels";

vi.mock("../src/bridge", async () => (await import("./support/toolHost")).toolBridge);

setUpToolPanels();

describe("GrayscaleTool", () => {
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
});
