// @vitest-environment jsdom
// Gestures on a page's interaction layer, driven by pointer events: each
// finished gesture executes one command, a press that barely moves executes
// none, snapping shows its guide, and the creating tools make their objects
// and hand the tool back as they should.
import { act, cleanup, fireEvent } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { resetHost, saveInvoke } from "./support/saveHost";

vi.mock("../src/bridge", () => ({
  invoke: (...a: Parameters<typeof saveInvoke>) => saveInvoke(...a),
  saveDialog: (options: unknown) => saveInvoke("plugin:dialog|save", { options }),
}));

import { pageOverlays } from "../src/model/editCommands";
import type { OverlayObject } from "../src/model/records";
import { docs, editor, mountWith, page } from "./support/editorWorkspace";
import { MemoryStorage } from "./support/memoryStorage";
import { rectObj } from "./support/objects";

// jsdom has no pointer events; the layer reads only these fields of them.
class TestPointerEvent extends MouseEvent {
  pointerId: number;
  constructor(type: string, init: MouseEventInit & { pointerId?: number } = {}) {
    super(type, init);
    this.pointerId = init.pointerId ?? 1;
  }
}

beforeEach(() => {
  resetHost();
  vi.stubGlobal("localStorage", new MemoryStorage());
  (window as unknown as Record<string, unknown>).PointerEvent = TestPointerEvent;
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete (window as unknown as Record<string, unknown>).PointerEvent;
});

const objects = () => pageOverlays(docs.active!, docs.active!.pages[0]!.key);
const labels = () => docs.active!.history.undo.map((c) => c.label);
const at = (x: number, y: number, more: Record<string, unknown> = {}) => ({ clientX: x, clientY: y, button: 0, pointerId: 1, ...more });
const box = (id: string) => document.querySelector<HTMLElement>(`.ov-obj[data-id="${id}"]`)!;
const root = () => document.querySelector<HTMLElement>(".ov-root")!;

/** Moves and releases on the window, as a gesture that started on an object does. */
function dragOnWindow(...points: [number, number, Record<string, unknown>?][]) {
  const last = points.at(-1) ?? [0, 0];
  for (const [x, y, more] of points) act(() => void window.dispatchEvent(new TestPointerEvent("pointermove", at(x, y, more))));
  act(() => void window.dispatchEvent(new TestPointerEvent("pointerup", at(last[0], last[1], last[2]))));
}

describe("moving objects", () => {
  it("is one Move step once the pointer travels 3 pixels, and nothing before", () => {
    mountWith(page("d", [rectObj("a", 100, 100, 20, 10)]));
    fireEvent.pointerDown(box("a"), at(110, 105));
    dragOnWindow([111, 106]);
    expect(editor.selection).toEqual({ pageKey: "d-p", ids: ["a"] });
    expect(labels()).toEqual([]);

    fireEvent.pointerDown(box("a"), at(110, 105));
    dragOnWindow([111, 105], [130, 105], [150, 125]);
    expect(labels()).toEqual(["Move"]);
    expect(objects()[0]).toMatchObject({ x: 140, y: 120 });
  });

  it("selects no page text under the drag and drops a selection made before", () => {
    mountWith(page("d", [rectObj("a", 100, 100, 20, 10)]));
    const text = document.body.appendChild(document.createElement("p"));
    text.textContent = "Page words";
    const range = document.createRange();
    range.selectNodeContents(text);
    document.getSelection()!.addRange(range);
    const pressed = fireEvent.pointerDown(box("a"), at(110, 105));
    expect(pressed).toBe(false);
    expect(document.getSelection()!.rangeCount).toBe(0);
    dragOnWindow([130, 105]);
    expect(labels()).toEqual(["Move"]);
    text.remove();
  });

  it("snaps to the page's middle with a guide, and Alt turns it off", () => {
    mountWith(page("d", [rectObj("a", 100, 100, 20, 10)]));
    // The centre (110) moved by 193 lands 3 short of the middle (306).
    fireEvent.pointerDown(box("a"), at(110, 105));
    act(() => void window.dispatchEvent(new TestPointerEvent("pointermove", at(303, 105))));
    expect(document.querySelector<HTMLElement>(".ov-guide.v")?.style.left).toBe("306px");
    expect(box("a").style.left).toBe("296px");
    dragOnWindow([303, 105]);
    expect(objects()[0]!.x).toBe(296);
    expect(document.querySelector(".ov-guide")).toBeNull();

    fireEvent.pointerDown(box("a"), at(306, 105));
    dragOnWindow([320, 105, { altKey: true }], [326, 105, { altKey: true }]);
    expect(objects()[0]!.x).toBe(316);
    expect(labels()).toEqual(["Move", "Move"]);
  });

  it("moves a selected group together, and a press with Shift only adds to the selection", () => {
    mountWith(page("d", [rectObj("a", 100, 100), rectObj("b", 200, 300), rectObj("c", 400, 400, 20, 10, { locked: true })]));
    fireEvent.pointerDown(box("a"), at(105, 105));
    dragOnWindow();
    fireEvent.pointerDown(box("b"), at(205, 305, { shiftKey: true }));
    fireEvent.pointerDown(box("c"), at(405, 405, { ctrlKey: true }));
    expect(editor.selection?.ids).toEqual(["a", "b", "c"]);
    expect(labels()).toEqual([]);
    fireEvent.pointerDown(box("b"), at(205, 305));
    dragOnWindow([250, 305, { altKey: true }]);
    expect(labels()).toEqual(["Move objects"]);
    expect(objects().map((o) => o.x)).toEqual([145, 245, 400]);
  });
});

describe("handles", () => {
  it("resize by an edge as one step, and the corner of an image keeps its proportions", () => {
    const img = { ...rectObj("i", 100, 100, 40, 20), kind: "image", assetId: "img-1", bytes: new Uint8Array([1]), mime: "image/png" } as OverlayObject;
    vi.stubGlobal("URL", Object.assign(URL, { createObjectURL: vi.fn(() => "blob:1") }));
    mountWith(page("d", [img]));
    fireEvent.pointerDown(box("i"), at(110, 110));
    dragOnWindow();
    fireEvent.pointerDown(box("i").querySelector(".h-se")!, at(140, 120));
    dragOnWindow([150, 120], [180, 122]);
    expect(objects()[0]).toMatchObject({ x: 100, y: 100, width: 80, height: 40 });
    expect(labels()).toEqual(["Resize"]);
    // No resize handles for a group.
    fireEvent.pointerDown(box("i"), at(110, 110, { shiftKey: true }));
    expect(document.querySelectorAll(".ov-handle")).toHaveLength(0);
  });

  it("turn by the rotation handle, snapping to the quarter turn", () => {
    mountWith(page("d", [rectObj("a", 100, 100, 40, 20)]));
    fireEvent.pointerDown(box("a"), at(110, 110));
    dragOnWindow();
    // The centre is (120, 110); straight right, 2 pixels low, is within 4 degrees of 90.
    fireEvent.pointerDown(box("a").querySelector(".ov-rotate")!, at(120, 70));
    dragOnWindow([150, 80], [200, 112]);
    expect(objects()[0]!.rotation).toBe(90);
    expect(labels()).toEqual(["Rotate"]);
  });
});

describe("creating tools", () => {
  it("a shape drag adds one rectangle and hands back the select tool; a thin one adds nothing", () => {
    mountWith(page("d"));
    act(() => editor.setTool("shape"));
    fireEvent.pointerDown(root(), at(10, 10));
    fireEvent.pointerMove(root(), at(13, 60));
    fireEvent.pointerUp(root(), at(13, 60));
    expect(objects()).toEqual([]);
    fireEvent.pointerDown(root(), at(10, 10));
    fireEvent.pointerMove(root(), at(30, 20));
    fireEvent.pointerMove(root(), at(60, 40));
    expect(document.querySelectorAll(".ov-obj.kind-rect")).toHaveLength(1);
    expect(labels()).toEqual([]);
    fireEvent.pointerUp(root(), at(60, 40));
    expect(objects()[0]).toMatchObject({ kind: "rect", x: 10, y: 10, width: 50, height: 30 });
    expect(labels()).toEqual(["Add rect"]);
    expect(editor.tool).toBe("select");
    expect(editor.selection?.ids).toEqual([objects()[0]!.id]);
  });

  it("ink keeps its tool and makes a stroke of two points from a single move", () => {
    mountWith(page("d"));
    act(() => editor.setTool("ink"));
    fireEvent.pointerDown(root(), at(10, 10));
    fireEvent.pointerMove(root(), at(10.5, 10));
    fireEvent.pointerMove(root(), at(40, 30));
    fireEvent.pointerUp(root(), at(40, 30));
    const ink = objects()[0]!;
    expect(ink.kind === "ink" && ink.strokes[0]!.length).toBe(4);
    expect(editor.tool).toBe("ink");
    expect(labels()).toEqual(["Add ink"]);
  });

  it("a note opens its comment and a stamp is selected, each handing back the select tool", () => {
    mountWith(page("d"));
    act(() => editor.setTool("note"));
    fireEvent.pointerDown(root(), at(100, 100));
    expect(objects()[0]).toMatchObject({ kind: "note", x: 91, y: 91, width: 18 });
    expect([editor.tool, editor.commentId]).toEqual(["select", objects()[0]!.id]);
    act(() => editor.setTool("stamp"));
    fireEvent.pointerDown(root(), at(300, 300));
    expect(objects()[1]).toMatchObject({ kind: "stamp", label: "APPROVED", height: 34 });
    expect(editor.selection?.ids).toEqual([objects()[1]!.id]);
    expect(labels()).toEqual(["Add note", "Add stamp"]);
  });

  it("a sign press without a signature only says so, once the saved ones are read", async () => {
    mountWith(page("d"));
    act(() => editor.setTool("sign"));
    fireEvent.pointerDown(root(), at(100, 100));
    await vi.waitFor(() => expect(docs.toast).toEqual({ kind: "error", text: "Create a signature first (Signatures in the sidebar)." }));
    expect(objects()).toEqual([]);
  });

  it("a crop drag held at the page edge leaves a crop box, not an object", () => {
    mountWith(page("d"));
    act(() => editor.setTool("crop"));
    fireEvent.pointerDown(root(), at(500, 700));
    fireEvent.pointerMove(root(), at(900, 900));
    fireEvent.pointerUp(root(), at(900, 900));
    expect(editor.cropDraft).toEqual({ pageKey: "d-p", rect: { x: 500, y: 700, width: 112, height: 92 } });
    expect(document.querySelectorAll(".crop-shade")).toHaveLength(4);
    expect(labels()).toEqual([]);
  });
});

describe("the marquee", () => {
  it("selects what it touches on release; Shift adds to the selection", () => {
    mountWith(page("d", [rectObj("a", 100, 100), rectObj("b", 300, 300), rectObj("c", 500, 500)]));
    const pageBox = document.querySelector(".page-box")!;
    fireEvent.pointerDown(pageBox, at(90, 90));
    act(() => void window.dispatchEvent(new TestPointerEvent("pointermove", at(200, 200))));
    expect(document.querySelector(".ov-marquee")).not.toBeNull();
    dragOnWindow([300, 300]);
    expect(editor.selection?.ids).toEqual(["a", "b"]);
    expect(document.querySelector(".ov-marquee")).toBeNull();
    fireEvent.pointerDown(pageBox, at(490, 490, { shiftKey: true }));
    dragOnWindow([600, 600, { shiftKey: true }]);
    expect(editor.selection?.ids).toEqual(["a", "b", "c"]);
    // Too small to mean a marquee: the selection stays.
    fireEvent.pointerDown(pageBox, at(10, 10));
    dragOnWindow([12, 12]);
    expect(editor.selection?.ids).toEqual(["a", "b", "c"]);
  });
});
