// @vitest-environment jsdom
// The colour rows of "Page numbers & watermark": the shared colour picker
// sets the text's and the watermark's colour, and Apply stores what was picked.
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { DocsProvider } from "../src/core/docsStore";
import { DecorationsDialog } from "../src/editor/dialogs/DecorationsDialog";
import { EditorProvider } from "../src/editor/objects/editorStore";
import type { EditCommand } from "../src/model/history";
import { blankPage, makeDoc } from "./support/docs";

afterEach(cleanup);

function open() {
  const doc = makeDoc([blankPage("p1"), blankPage("p2")]);
  const onExec = vi.fn<(command: EditCommand) => void>();
  render(
    <DocsProvider>
      <EditorProvider session={doc}>
        <DecorationsDialog session={doc} onExec={onExec} onClose={() => {}} />
      </EditorProvider>
    </DocsProvider>,
  );
  const pickers = () => [...document.querySelectorAll<HTMLElement>(".modal-body .tc-colors")];
  const swatch = (picker: HTMLElement, color: string) => picker.querySelector<HTMLButtonElement>(`.tc-swatch[aria-label="${color}"]`)!;
  const apply = () => {
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    expect(onExec).toHaveBeenCalledTimes(1);
    return onExec.mock.calls[0]![0].apply(doc).decorations!;
  };
  return { pickers, swatch, apply };
}

describe("decorations colours", () => {
  it("a swatch sets the text colour, a custom colour the watermark's", () => {
    const { pickers, swatch, apply } = open();
    fireEvent.click(screen.getByRole("button", { name: "Page numbers" }));
    // Only the text's picker until the watermark is on.
    expect(pickers()).toHaveLength(1);
    fireEvent.click(swatch(pickers()[0]!, "#1e88e5"));
    expect(swatch(pickers()[0]!, "#1e88e5").className).toContain("on");

    fireEvent.click(screen.getByRole("button", { name: "Watermark" }));
    expect(pickers()).toHaveLength(2);
    fireEvent.change(pickers()[1]!.querySelector('input[type="color"]')!, { target: { value: "#00aa55" } });

    const d = apply();
    expect([d.color, d.watermark.color, d.watermark.enabled]).toEqual(["#1e88e5", "#00aa55", true]);
  });

  it("keeps the default colours when none is picked", () => {
    const { apply } = open();
    fireEvent.click(screen.getByRole("button", { name: "Page numbers" }));
    expect(apply().color).toBe("#333333");
  });
});
