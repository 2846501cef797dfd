// @vitest-environment jsdom
// The side panel and the comment surfaces: which property rows show for a
// tool or a selection, the comment popup and list editing the document as
// single undo steps, the stamp picker, and markups made from selected text.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { resetHost, saveInvoke } from "./support/saveHost";

vi.mock("../src/bridge", () => ({
  invoke: (...a: Parameters<typeof saveInvoke>) => saveInvoke(...a),
  saveDialog: (options: unknown) => saveInvoke("plugin:dialog|save", { options }),
}));

import { runAction } from "../src/actions/actionTable";
import { CommentPopup } from "../src/editor/objects/CommentPopup";
import { objectFlashMs } from "../src/editor/objects/editorStore";
import { editorActions } from "../src/editor/actions/editorActions";
import { SidePanel } from "../src/editor/panels/PropertiesPanel";
import { panelKinds, panelStyle, shownRotation, storedRotation } from "../src/editor/panels/panelStyle";
import { selectionMarkupCommand } from "../src/editor/layers/selectionMarkups";
import { StampPicker } from "../src/editor/panels/StampPicker";
import { customStampsKey } from "../src/editor/panels/stampSet";
import type { TextSelection } from "../src/editor/layers/textSelection";
import { authorKey, defaultToolStyle, fillDateTime } from "../src/editor/objects/toolStyle";
import { newComment } from "../src/model/comments";
import { pageOverlays } from "../src/model/editCommands";
import type { MarkupObject, NoteObject, OverlayObject } from "../src/model/records";
import { fakeEditorContext } from "./support/actions";
import { blankPage, makeDoc } from "./support/docs";
import { docs, editor, mountWithExtra, page } from "./support/editorWorkspace";
import { MemoryStorage } from "./support/memoryStorage";
import { rectObj, textObj } from "./support/objects";

let storage: MemoryStorage;
beforeEach(() => {
  resetHost();
  storage = new MemoryStorage();
  vi.stubGlobal("localStorage", storage);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const note = (id: string, x: number, y: number, text = ""): NoteObject => ({
  kind: "note", id, x, y, width: 18, height: 18, rotation: 0, opacity: 1, color: "#ffd54f", comment: { ...newComment("", 1), text },
});
const commented = (id: string): MarkupObject => ({
  kind: "markup", id, style: "underline", x: 10, y: 300, width: 50, height: 10, rotation: 0, opacity: 1, color: "#e53935",
  rects: [{ x: 0, y: 0, width: 50, height: 10 }], text: "quoted words", comment: newComment("Ann", 2),
});

const labels = () => docs.active!.history.undo.map((c) => c.label);
const objects = () => pageOverlays(docs.active!, docs.active!.pages[0]!.key);
const rowLabels = () => [...document.querySelectorAll(".props-panel .prop-label")].map((e) => e.textContent);
const panel = () => mountWithExtra(() => <SidePanel onJump={onJump} />, page("d", [note("n1", 100, 100, "first"), rectObj("r", 200, 200)]));
const onJump = vi.fn();

describe("the rows the properties panel shows", () => {
  it.each<{ name: string; tool: Parameters<typeof panelKinds>[0]; shape?: "arrow"; sel: OverlayObject[]; want: string[] }>([
    { name: "select, nothing selected", tool: "select", sel: [], want: [] },
    { name: "the shape tool on arrows", tool: "shape", shape: "arrow", sel: [], want: ["arrow"] },
    { name: "the crop tool", tool: "crop", sel: [], want: [] },
    { name: "a highlight markup and a rect", tool: "select", sel: [{ ...commented("m"), style: "highlight" }, rectObj("r", 0, 0)], want: ["highlight", "rect"] },
  ])("$name", ({ tool, shape, sel, want }) => {
    expect([...panelKinds(tool, shape ?? "rect", sel)].sort()).toEqual(want.sort());
  });

  it("start from the first selected object's own values", () => {
    const s = panelStyle({ ...defaultToolStyle }, [textObj("t", { bg: "#ff0000", lineHeight: undefined, padding: undefined }), rectObj("r", 0, 0)]);
    expect([s.fontFamily, s.textBg, s.lineHeight, s.textPadding, s.color]).toEqual(["helvetica", "#ff0000", 1.2, 2, "#111111"]);
    const mark = panelStyle({ ...defaultToolStyle }, [
      { kind: "mark", id: "k", mark: "cross", x: 0, y: 0, width: 13.2, height: 9, rotation: 0, opacity: 1, color: "#123456", strokeWidth: 1 },
    ]);
    expect([mark.mark, mark.markColor, mark.markSize]).toEqual(["cross", "#123456", 13]);
  });

  it("shows a rotation of 270 as -90 and stores -90 as 270", () => {
    expect(shownRotation(270)).toBe(-90);
    expect(shownRotation(180)).toBe(180);
    expect(storedRotation(-90)).toBe(270);
    expect(storedRotation(45)).toBe(45);
  });

  it("shows only the title and the hint for select with nothing selected; shape rows without rotation for arrows", () => {
    panel();
    expect(document.querySelector(".panel-title")!.textContent).toBe("Properties");
    expect(rowLabels()).toEqual([]);
    expect(screen.getByText("Pick a tool above, or select an object on the page to style it.")).toBeTruthy();
    act(() => editor.setTool("shape"));
    act(() => editor.setDefaults({ shape: "arrow" }));
    expect(rowLabels()).toEqual(["Shape", "Color", "Width", "Opacity"]);
  });

  it("rotates and deletes the one selected object, each as one step", () => {
    panel();
    act(() => editor.setSelection({ pageKey: "d-p", ids: ["r"] }));
    expect(rowLabels()).toEqual(["Stroke", "Width", "Fill", "Opacity", "Rotation"]);
    fireEvent.change(screen.getByLabelText("Rotation"), { target: { value: "-90" } });
    fireEvent.change(screen.getByLabelText("Rotation"), { target: { value: "-45" } });
    expect(objects().find((o) => o.id === "r")!.rotation).toBe(315);
    expect(labels()).toEqual(["Rotate"]);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(objects().map((o) => o.id)).toEqual(["n1"]);
    expect(editor.selection).toBeNull();
  });

  it("deletes nothing, with no undo step and no unsaved mark, when only locked objects are selected", () => {
    mountWithExtra(() => <SidePanel onJump={onJump} />, page("d", [{ ...rectObj("r", 200, 200), locked: true }, rectObj("s", 10, 10)]));
    act(() => editor.setSelection({ pageKey: "d-p", ids: ["r"] }));
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(objects().map((o) => o.id)).toEqual(["r", "s"]);
    expect(labels()).toEqual([]);
    expect(docs.active!.dirty).toBe(false);
    // With an unlocked one beside it, the step deletes and names only that one.
    act(() => editor.setSelection({ pageKey: "d-p", ids: ["r", "s"] }));
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(objects().map((o) => o.id)).toEqual(["r"]);
    expect(labels()).toEqual(["Delete object"]);
  });

  it("counts the comments on its second tab", () => {
    mountWithExtra(() => <SidePanel onJump={onJump} />, page("d", [note("a", 1, 1), note("b", 2, 2), commented("c")]));
    expect(screen.getByRole("tab", { name: "Comments (3)" })).toBeTruthy();
    cleanup();
    panel();
    act(() => editor.setSelection(null));
    expect(screen.getByRole("tab", { name: "Comments (1)" })).toBeTruthy();
    cleanup();
    mountWithExtra(() => <SidePanel onJump={onJump} />, page("e"));
    expect(screen.getByRole("tab", { name: "Comments" })).toBeTruthy();
  });
});

describe("the comments list", () => {
  const open = () => {
    mountWithExtra(() => <SidePanel onJump={onJump} />, page("d", [note("n1", 100, 100, "first"), commented("m1")]));
    fireEvent.click(screen.getByRole("tab", { name: "Comments (2)" }));
  };

  it("lists the cards in reading order and jumps on a click", () => {
    open();
    const cards = [...document.querySelectorAll<HTMLElement>(".comment-card")];
    expect(cards.map((c) => c.dataset.id)).toEqual(["n1", "m1"]);
    expect(cards[0]!.textContent).toContain("You");
    expect(cards[1]!.textContent).toContain("\u201cquoted words\u201d");
    expect(cards[1]!.textContent).toContain("(empty)");
    fireEvent.click(cards[1]!);
    expect(onJump).toHaveBeenCalledWith(expect.objectContaining({ pageKey: "d-p", pageIndex: 0, obj: expect.objectContaining({ id: "m1" }) }));
  });

  it("resolves, removes a markup's comment and deletes a note, without jumping", () => {
    open();
    onJump.mockClear();
    const card = (id: string) => document.querySelector<HTMLElement>(`.comment-card[data-id="${id}"]`)!;
    fireEvent.click(card("n1").querySelector("input[type=checkbox]")!);
    expect((objects()[0] as NoteObject).comment.resolved).toBe(true);
    fireEvent.click(card("m1").querySelector("button")!);
    expect((objects()[1] as MarkupObject).comment).toBeUndefined();
    fireEvent.click(card("n1").querySelector("button")!);
    expect(objects().map((o) => o.id)).toEqual(["m1"]);
    expect(labels()).toEqual(["Resolve comment", "Delete comment", "Delete object"]);
    expect(onJump).not.toHaveBeenCalled();
    expect(screen.getByText(/^No comments yet\./)).toBeTruthy();
  });

  it("flashes the object a jump lands on, for a moment, and a newer jump moves the flash", () => {
    vi.useFakeTimers();
    try {
      open();
      const flashed = () => [...document.querySelectorAll<HTMLElement>(".ov-obj.ov-flash")].map((e) => e.dataset.id);
      expect(flashed()).toEqual([]);
      act(() => editor.flashObject("n1"));
      expect(flashed()).toEqual(["n1"]);
      act(() => void vi.advanceTimersByTime(objectFlashMs * 0.6));
      act(() => editor.flashObject("m1"));
      expect(flashed()).toEqual(["m1"]);
      // The first flash's end does not cut the second one short.
      act(() => void vi.advanceTimersByTime(objectFlashMs * 0.6));
      expect(flashed()).toEqual(["m1"]);
      act(() => void vi.advanceTimersByTime(objectFlashMs * 0.4));
      expect(flashed()).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the comment popup", () => {
  it("starts a new comment focused, sends each edit whole, keeps keys to itself and closes on Escape", () => {
    storage.setItem(authorKey, "Ann Lee");
    const onChange = vi.fn();
    const onClose = vi.fn();
    const outer = vi.fn();
    window.addEventListener("keydown", outer);
    try {
      render(<CommentPopup comment={undefined} left={5} top={6} title="the quoted text" onChange={onChange} onDelete={vi.fn()} onClose={onClose} />);
      const area = screen.getByPlaceholderText("Write a comment…");
      expect(document.activeElement).toBe(area);
      expect(screen.getByText("Ann Lee")).toBeTruthy();
      expect(screen.getByText("\u201cthe quoted text\u201d")).toBeTruthy();
      fireEvent.change(area, { target: { value: "Check this" } });
      expect(onChange).toHaveBeenLastCalledWith(expect.objectContaining({ text: "Check this", author: "Ann Lee" }));
      fireEvent.keyDown(area, { key: "v" });
      expect(outer).not.toHaveBeenCalled();
      fireEvent.keyDown(area, { key: "Escape" });
      expect(onClose).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener("keydown", outer);
    }
  });

  it("opens beside a selected note and edits its comment as one undo step", () => {
    mountWithExtra(undefined, page("d", [note("n1", 100, 100)]));
    act(() => editor.setSelection({ pageKey: "d-p", ids: ["n1"] }));
    act(() => editor.setCommentId("n1"));
    const area = screen.getByPlaceholderText("Write a comment…");
    fireEvent.change(area, { target: { value: "H" } });
    fireEvent.change(area, { target: { value: "Hi" } });
    expect((objects()[0] as NoteObject).comment.text).toBe("Hi");
    expect(labels()).toEqual(["Edit comment"]);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(objects()).toEqual([]);
    expect(document.querySelector(".comment-pop")).toBeNull();
  });
});

describe("the stamp picker", () => {
  it("offers the built-ins, the date and the initials; the date stamp keeps the day it was picked", () => {
    storage.setItem(authorKey, "ann marie lee");
    const onPick = vi.fn();
    render(<StampPicker value={{ label: "APPROVED", color: "#2e7d32" }} onPick={onPick} />);
    const chips = [...document.querySelectorAll<HTMLElement>(".stamp-chip")];
    expect(chips).toHaveLength(11);
    expect(chips[0]!.getAttribute("aria-pressed")).toBe("true");
    expect(chips[10]!.textContent).toBe("AML");
    expect(chips[8]!.textContent).toBe(`SIGNED${fillDateTime("{date}")}`);
    fireEvent.click(chips[9]!);
    expect(onPick).toHaveBeenCalledWith({ label: fillDateTime("{date}"), color: "#1565c0" });
  });

  it("saves a custom stamp upper-cased, picks it, and removes it with its cross", () => {
    const onPick = vi.fn();
    render(<StampPicker value={{ label: "APPROVED", color: "#2e7d32" }} onPick={onPick} />);
    const save = screen.getByRole("button", { name: "Save custom stamp" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText("Stamp text, e.g. REVIEWED"), { target: { value: "  reviewed " } });
    fireEvent.click(save);
    expect(onPick).toHaveBeenCalledWith({ label: "REVIEWED", color: "#6a1b9a" });
    expect(JSON.parse(storage.getItem(customStampsKey)!)).toEqual([{ label: "REVIEWED", color: "#6a1b9a" }]);
    fireEvent.click(screen.getByRole("button", { name: "Remove stamp" }));
    expect(JSON.parse(storage.getItem(customStampsKey)!)).toEqual([]);
    expect(onPick).toHaveBeenCalledTimes(1);
  });
});

describe("markups from selected text", () => {
  const selection: TextSelection = {
    text: "one\ntwo",
    clientRect: { left: 0, top: 0, right: 10, bottom: 10, width: 10, height: 10 },
    pages: [
      { pageKey: "p1", text: "one   line\n more", rects: [{ x: 10, y: 20, width: 30, height: 10 }, { x: 5, y: 32, width: 20, height: 10 }], items: [] },
      { pageKey: "p2", text: "two", rects: [{ x: 50, y: 60, width: 10, height: 10 }], items: [] },
      { pageKey: "p3", text: "", rects: [], items: [] },
    ],
  };
  const doc = () => makeDoc([blankPage("p1"), blankPage("p2"), blankPage("p3")]);

  it("makes one markup per page with rectangles, in one step, the comment on the first only", () => {
    const made = selectionMarkupCommand(doc(), selection, "highlight", defaultToolStyle, true)!;
    expect(made.command.label).toBe("Add highlight");
    const after = made.command.apply(doc());
    const [a] = pageOverlays(after, "p1") as MarkupObject[];
    const [b] = pageOverlays(after, "p2") as MarkupObject[];
    expect(pageOverlays(after, "p3")).toEqual([]);
    expect({ x: a!.x, y: a!.y, width: a!.width, height: a!.height }).toEqual({ x: 5, y: 20, width: 35, height: 22 });
    expect(a!.rects).toEqual([{ x: 5, y: 0, width: 30, height: 10 }, { x: 0, y: 12, width: 20, height: 10 }]);
    expect([a!.text, a!.color, a!.opacity]).toEqual(["one line more", "#ffe600", 0.45]);
    expect(a!.comment?.text).toBe("");
    expect(b!.comment).toBeUndefined();
    expect(made.first.obj.id).toBe(a!.id);
    expect(made.command.revert(after)).toEqual(doc());
  });

  it("is one plain add on a single page, in the markup colour at full strength", () => {
    const one = { ...selection, pages: [selection.pages[1]!] };
    const made = selectionMarkupCommand(doc(), one, "underline", defaultToolStyle, false)!;
    expect(made.command.label).toBe("Add markup");
    expect([made.first.obj.color, made.first.obj.opacity, made.first.obj.comment]).toEqual(["#e53935", 1, undefined]);
    expect(selectionMarkupCommand(doc(), { ...selection, pages: [selection.pages[2]!] }, "strike", defaultToolStyle, false)).toBeNull();
  });

  it("are the selection toolbar's entries of the action table, none of them in the palette", () => {
    const c = fakeEditorContext();
    const runs: [string, () => void][] = [
      ["ed.selection.highlight", () => expect(c.markSelection).toHaveBeenLastCalledWith("highlight", false)],
      ["ed.selection.squiggly", () => expect(c.markSelection).toHaveBeenLastCalledWith("squiggly", false)],
      ["ed.selection.comment", () => expect(c.markSelection).toHaveBeenLastCalledWith("highlight", true)],
      ["ed.selection.copy", () => expect(c.copySelection).toHaveBeenCalledTimes(1)],
      ["ed.selection.redact", () => expect(c.redactSelection).toHaveBeenCalledTimes(1)],
    ];
    for (const [id, check] of runs) {
      expect(runAction(editorActions, id, c), id).toBe(true);
      check();
    }
    const entries = editorActions.entries.filter((e) => "id" in e && e.id.startsWith("ed.selection."));
    expect(entries.map((e) => ("palette" in e ? e.palette : true))).toEqual([false, false, false, false, false, false, false]);
  });
});
