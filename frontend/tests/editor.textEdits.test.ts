import { describe, expect, it } from "vitest";

import { coverPad, finishRunEdit, textEditStyle } from "../src/editor/layers/TextEditLayer";
import type { Doc } from "../src/model/model";
import type { TextEdit } from "../src/model/records";
import { blankPage, makeDoc, textEdit } from "./support/docs";

const run: TextEdit = { ...textEdit("r3"), original: "Total: 17", text: "Total: 17" };
const docWith = (edits: TextEdit[]): Doc => makeDoc([blankPage("p1")], { textEdits: edits.length ? { p1: edits } : {} });

describe("ending an edit of existing text", () => {
  it.each<[string, TextEdit[], TextEdit, string, string | null, string[] | null]>([
    ["a new text adds the edit", [], run, "Total: 42", "Edit text", ["Total: 42"]],
    ["a line break is stored as a space", [], run, "Total:\n42", "Edit text", ["Total: 42"]],
    ["the page's own text on a new edit does nothing", [], run, "Total: 17", null, null],
    ["the page's own text on an edited run reverts it", [{ ...run, text: "Total: 42" }], { ...run, text: "Total: 42" }, "Total: 17", "Revert text", []],
    ["the same text again does nothing", [{ ...run, text: "Total: 42" }], { ...run, text: "Total: 42" }, "Total: 42", null, null],
    ["a changed text replaces the stored one", [{ ...run, text: "Total: 42" }], { ...run, text: "Total: 42" }, "Total: 43", "Edit text", ["Total: 43"]],
    ["the page's text in a chosen family is kept", [], { ...run, fontFamily: "lora" }, "Total: 17", "Edit text", ["Total: 17"]],
  ])("%s", (_name, stored, open, typed, label, after) => {
    const doc = docWith(stored);
    const command = finishRunEdit(doc, "p1", open, typed);
    expect(command?.label ?? null).toBe(label);
    if (!command) return;
    const next = command.apply(doc);
    expect((next.textEdits.p1 ?? []).map((e) => e.text)).toEqual(after);
    expect(command.revert(next).textEdits).toEqual(doc.textEdits);
  });
});

describe("the cover of a retyped run", () => {
  it("pads by at least 0.6 points and sets the text's top 0.85 of its size above the baseline", () => {
    expect(coverPad({ size: 5 })).toBe(0.6);
    expect(coverPad({ size: 50 })).toBe(2);
    const e = { ...run, y: 100, baseline: 110, size: 12 };
    const style = textEditStyle(e, 2);
    // (baseline - y + pad - 0.85 size) k
    expect(style.marginTop).toBeCloseTo((110 - 100 + 0.6 - 0.85 * 12) * 2, 9);
    expect(style.fontSize).toBe(24);
    expect(style.fontSynthesis).toBeUndefined();
    expect(textEditStyle({ ...e, fontFamily: "lora", font: { ...e.font, bold: true } }, 1)).toMatchObject({
      fontWeight: 700,
      fontSynthesis: "none",
    });
  });
});
