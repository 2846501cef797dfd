// @vitest-environment jsdom
// The tools page: the tab row and the panel each tab shows.
import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { DocsProvider } from "../src/core/docsStore";
import { ToolsPane } from "../src/tools/ToolsPane";
import { toolTabs } from "../src/tools/toolTabs";
import type { ToolTabId } from "../src/tools/toolTabs";
import { inDocs, setUpToolPanels } from "./support/toolPanels";

vi.mock("../src/bridge", async () => (await import("./support/toolHost")).toolBridge);

setUpToolPanels();

// The title of the panel each tab shows: a tab wired to no panel, or to
// another tab's, shows something else.
const panelTitles: Record<ToolTabId, string> = {
  merge: "Merge files",
  split: "Split a PDF",
  img2pdf: "Images → PDF",
  pdf2img: "PDF → Images",
  compress: "Compress",
  protect: "Protect with a password",
  unlock: "Unlock",
  ocr: "OCR",
  totext: "PDF → Text",
  toword: "PDF → Word",
  extract: "Extract images",
  grayscale: "Grayscale",
  batch: "Batch",
};

describe("ToolsPane", () => {
  it("draws every tool's tab in order and the chosen panel only", () => {
    const onPanel = vi.fn();
    const { rerender } = inDocs(<ToolsPane panel="merge" onPanel={onPanel} />);
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(toolTabs.map((t) => t.label));
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Merge");
    expect(screen.getByText("Merge files")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Split" }));
    expect(onPanel).toHaveBeenCalledWith("split");
    rerender(
      <DocsProvider>
        <ToolsPane panel="nope" onPanel={onPanel} />
      </DocsProvider>,
    );
    expect(screen.queryByRole("tab", { selected: true })).toBeNull();
    expect(document.querySelector(".tool-panel")).toBeNull();
  });

  it.each(toolTabs.map((t) => [t.label, t.id] as const))("the %s tab shows its own panel, alone", (label, id) => {
    inDocs(<ToolsPane panel={id} onPanel={() => {}} />);
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe(label);
    const shown = [...document.querySelectorAll(".tool-slot:not([hidden]) .tool-panel")].map((p) => p.getAttribute("aria-label"));
    expect(shown).toEqual([panelTitles[id]]);
  });
});
