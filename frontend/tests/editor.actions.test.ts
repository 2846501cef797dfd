import { describe, expect, it, vi } from "vitest";

vi.mock("../src/editor/objects/textBoxes", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../src/editor/objects/textBoxes")>()),
  loadFontMetrics: vi.fn(async () => {
    throw new Error("offline");
  }),
}));

import { runAction } from "../src/actions/actionTable";
import { editorActions, openFind, type EditorActionContext } from "../src/editor/actions/editorActions";
import { stepFontSize } from "../src/editor/objects/editorTools";
import { loadFontMetrics } from "../src/editor/objects/textBoxes";
import type { OverlayObject } from "../src/model/records";
import { fakeEditorContext, fakeFind } from "./support/actions";
import { textObj } from "./support/objects";

const context = (selected: OverlayObject[] = [], over: Partial<EditorActionContext> = {}) =>
  fakeEditorContext(over, selected);

describe("the editor's tool and text entries", () => {
  it("choose a tool, step the size from the selected box or the defaults", () => {
    const c = context();
    expect(runAction(editorActions, "ed.tool.text", c)).toBe(true);
    expect(c.editor.setTool).toHaveBeenCalledWith("text");
    runAction(editorActions, "ed.text.larger", c);
    expect(c.editor.applyStyle).toHaveBeenLastCalledWith({ fontSize: 16 });
    const withBox = context([textObj("t", { fontSize: 21 })]);
    runAction(editorActions, "ed.text.smaller", withBox);
    expect(withBox.editor.applyStyle).toHaveBeenLastCalledWith({ fontSize: 20 });
    expect(runAction(editorActions, "ed.tool.nothing", c)).toBe(false);
  });

  it("change the font once its metrics were asked for, even when they fail", async () => {
    const c = context([textObj("t", { bold: true })]);
    expect(runAction(editorActions, "ed.font.lora", c)).toBe(true);
    expect(loadFontMetrics).toHaveBeenCalledWith("lora", true, false);
    await vi.waitFor(() => expect(c.editor.applyStyle).toHaveBeenCalledWith({ fontFamily: "lora" }));
  });

  it.each([
    [14, 1, 16],
    [15, 1, 16],
    [96, 1, 97],
    [200, 1, 200],
    [6, -1, 5],
    [4, -1, 4],
    [13, -1, 12],
  ] as const)("steps %d by %d to %d", (value, dir, next) => {
    expect(stepFontSize(value, dir)).toBe(next);
  });
});

describe("the find keys", () => {
  it("F3 opens the bar when closed and steps through matches when open; Escape closes only an open bar", () => {
    const closed = context();
    expect(runAction(editorActions, "ed.findnext", closed)).toBe(true);
    expect(closed.find.show).toHaveBeenCalled();
    expect(closed.find.next).not.toHaveBeenCalled();
    expect(runAction(editorActions, "ed.findclose", closed)).toBe(false);

    const open = context([], { find: fakeFind(true) });
    runAction(editorActions, "ed.findnext", open);
    runAction(editorActions, "ed.findprev", open);
    expect(open.find.next).toHaveBeenCalledTimes(1);
    expect(open.find.prev).toHaveBeenCalledTimes(1);
    expect(runAction(editorActions, "ed.findclose", open)).toBe(true);
    expect(open.find.close).toHaveBeenCalled();
  });

  it.each([
    { name: "a short selection becomes the query", selected: "  total due ", query: ["total due"] },
    { name: "a selection over two lines does not", selected: "one\ntwo", query: [] },
    { name: "nor does a long one", selected: "x".repeat(81), query: [] },
    { name: "nor nothing", selected: "   ", query: [] },
  ])("$name", ({ selected, query }) => {
    const c = context();
    openFind(c.find, selected);
    expect(c.find.show).toHaveBeenCalledWith(...query);
  });
});

describe("undo and redo", () => {
  it("clear the object selection and step the history, only when there is a step", () => {
    const c = context();
    expect(runAction(editorActions, "ed.undo", c)).toBe(true);
    expect(c.editor.setSelection).toHaveBeenCalledWith(null);
    expect(c.undo).toHaveBeenCalledTimes(1);
    expect(runAction(editorActions, "ed.redo", c)).toBe(true);
    expect(c.redo).toHaveBeenCalledTimes(1);

    const none = context([], { canUndo: false, canRedo: false });
    expect(runAction(editorActions, "ed.undo", none)).toBe(false);
    expect(runAction(editorActions, "ed.redo", none)).toBe(false);
    expect(none.undo).not.toHaveBeenCalled();
    expect(none.editor.setSelection).not.toHaveBeenCalled();
  });
});
