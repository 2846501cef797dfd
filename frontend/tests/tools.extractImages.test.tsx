// @vitest-environment jsdom
// The extract-images panel: its outcome texts, and the folder and stem the
// host is sent.
import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { ExtractImagesTool, extractOutcome } from "../src/tools/panels/ExtractImagesTool";
import { host } from "./support/saveHost";
import { openAnswers } from "./support/toolHost";
import { button, headerOf, inDocs, pdfOf, setUpToolPanels } from "./support/toolPanels";

vi.mock("../src/bridge", async () => (await import("./support/toolHost")).toolBridge);

setUpToolPanels();

describe("ExtractImagesTool", () => {
  it.each([
    [{ saved: 2, skipped: 1 }, { message: "Saved 2 images to /o (1 skipped)" }],
    [{ saved: 1, skipped: 0 }, { message: "Saved 1 image to /o" }],
    [{ saved: 0, skipped: 3 }, { toast: "No images could be saved (3 skipped)." }],
    [{ saved: 0, skipped: 0 }, { toast: "This PDF has no embedded images." }],
  ])("extracting %j reads %j", (counts, want) => {
    expect(extractOutcome({ ...counts, files: [] }, "/o")).toEqual(want);
  });

  it("extracts into the picked file's folder, or the one chosen, with the stem", async () => {
    host.files.set("/d/photo.pdf", await pdfOf([[100, 100]]));
    host.reply.extract_images = () => ({ saved: 3, skipped: 0, files: [] });
    inDocs(<ExtractImagesTool />);
    openAnswers.push("/d/photo.pdf");
    fireEvent.click(button("Choose PDF"));
    await screen.findByText("Files are named photo_p001_01.jpg…");
    openAnswers.push("/pics");
    fireEvent.click(button("Change"));
    await screen.findByText("/pics");
    fireEvent.click(button("Extract"));
    await screen.findByText("Saved 3 images to /pics");
    expect([headerOf("extract_images", "x-out-dir"), headerOf("extract_images", "x-stem")]).toEqual(["/pics", "photo"]);
    expect(host.recent).toEqual([]);
  });
});
