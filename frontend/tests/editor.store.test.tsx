// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { resetHost, saveInvoke } from "./support/saveHost";

vi.mock("../src/bridge", () => ({
  invoke: (...a: Parameters<typeof saveInvoke>) => saveInvoke(...a),
  saveDialog: (options: unknown) => saveInvoke("plugin:dialog|save", { options }),
}));

vi.mock("../src/core/loader", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../src/core/loader")>()),
  getPageProxy: async () => ({
    view: [0, 0, 300, 400],
    getAnnotations: async () => [{ annotationType: 2, rect: [10, 10, 60, 30], url: "https://example.org/" }],
  }),
}));

import { DocsProvider } from "../src/core/docsStore";
import type { Doc } from "../src/model/model";
import type { OverlayObject, TextObject } from "../src/model/records";
import { EditorProvider } from "../src/editor/objects/editorStore";
import { LinkLayer } from "../src/editor/layers/LinkLayer";
import { pageOverlays } from "../src/model/editCommands";
import { docs, editor, mountWith, page, Probe } from "./support/editorWorkspace";
import { fakeSource, makeDoc } from "./support/docs";
import { MemoryStorage } from "./support/memoryStorage";
import { rectObj, textObj } from "./support/objects";

function startDraft(d: Doc): HTMLTextAreaElement {
  const obj = textObj("ov-draft", { text: "", height: 20.8 });
  act(() => {
    editor.setDraft({ pageKey: d.pages[0]!.key, obj });
    editor.setEditingId(obj.id);
    editor.setSelection({ pageKey: d.pages[0]!.key, ids: [obj.id] });
  });
  const field = document.querySelector<HTMLTextAreaElement>("textarea.ov-edit")!;
  expect(field).toBeTruthy();
  return field;
}

function type(field: HTMLTextAreaElement, text: string) {
  field.value = text;
  fireEvent.input(field);
}

const texts = (d: Doc | undefined) =>
  pageOverlays(d!, d!.pages[0]!.key).flatMap((o) => (o.kind === "text" ? [o.text] : []));

beforeEach(() => {
  resetHost();
  vi.stubGlobal("localStorage", new MemoryStorage());
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the editor store", () => {
  it("fails outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const quiet = (e: Event) => e.preventDefault();
    window.addEventListener("error", quiet);
    try {
      expect(() => render(<Probe />)).toThrow("useEditor outside EditorProvider");
    } finally {
      window.removeEventListener("error", quiet);
    }
  });

  it("starts on select with nothing chosen; another tool clears what belongs to select", () => {
    mountWith(page("d1", [rectObj("a", 0, 0)]));
    expect([editor.tool, editor.selection, editor.draft, editor.editingId]).toEqual(["select", null, null, null]);
    act(() => editor.setSelection({ pageKey: "d1-p", ids: ["a"] }));
    expect(editor.selectedObjects.map((o) => o.id)).toEqual(["a"]);
    act(() => editor.setTool("text"));
    expect(editor.selection).toBeNull();
  });

  it("applies a style to the selection as one merged step, and to the draft, and remembers it", () => {
    mountWith(page("d1", [rectObj("a", 0, 0), textObj("t")]));
    act(() => editor.setSelection({ pageKey: "d1-p", ids: ["t"] }));
    act(() => editor.applyStyle({ fontSize: 20 }));
    act(() => editor.applyStyle({ fontSize: 24 }));
    const d = docs.active!;
    expect(d.history.undo.map((c) => [c.label, c.mergeKey])).toEqual([["Change style", "style:fontSize:t"]]);
    expect((pageOverlays(d, "d1-p")[1] as TextObject).fontSize).toBe(24);
    expect(JSON.parse(localStorage.getItem("vno-pdf-tool-style")!).fontSize).toBe(24);

    startDraft(d);
    act(() => editor.applyStyle({ fontFamily: "times" }));
    expect((editor.draft!.obj as TextObject).fontFamily).toBe("times");
    expect(editor.selectedObjects.map((o) => o.id)).toEqual(["ov-draft"]);
    // The draft is not in the document: no command for it.
    expect(docs.active!.history.undo).toHaveLength(1);
  });

  it("adds the draft with its current style when its edit ends by a blur", () => {
    mountWith(page("d1"));
    const field = startDraft(docs.active!);
    type(field, "Hello\nworld");
    act(() => editor.applyStyle({ bold: true }));
    act(() => field.blur());
    const d = docs.active!;
    expect(d.history.undo.map((c) => c.label)).toEqual(["Add text"]);
    const added = pageOverlays(d, "d1-p")[0] as TextObject;
    expect([added.text, added.bold]).toEqual(["Hello\nworld", true]);
    expect([editor.draft, editor.editingId]).toEqual([null, null]);
    expect(document.querySelector("textarea")).toBeNull();
  });
});

describe("a text box being typed when its document goes", () => {
  it("is committed before the close question, which it makes necessary", () => {
    mountWith(page("d1"));
    expect(docs.active!.dirty).toBe(false);
    type(startDraft(docs.active!), "Second box");
    act(() => docs.requestClose("d1"));
    expect(docs.closeAsk?.id).toBe("d1");
    expect(texts(docs.closeAsk!)).toEqual(["Second box"]);
    expect(docs.docs[0]!.dirty).toBe(true);
  });

  it("is committed to its own document when another one comes forward", () => {
    mountWith(page("d1"), page("d2"));
    type(startDraft(docs.active!), "Kept");
    act(() => docs.setActive("d2"));
    expect(docs.active!.id).toBe("d2");
    expect(texts(docs.docs.find((d) => d.id === "d1"))).toEqual(["Kept"]);
    expect(texts(docs.active!)).toEqual([]);
  });

  it("is committed when the window asks to close, and an existing box keeps its new text", () => {
    mountWith(page("d1", [textObj("t", { text: "Before" })]));
    act(() => {
      editor.setSelection({ pageKey: "d1-p", ids: ["t"] });
      editor.setEditingId("t");
    });
    type(document.querySelector<HTMLTextAreaElement>("textarea.ov-edit")!, "After");
    let open: Doc[] = [];
    act(() => void (open = docs.commitPendingEdits()));
    expect(texts(open[0])).toEqual(["After"]);
    expect(open[0]!.dirty).toBe(true);
    expect(open[0]!.history.undo.map((c) => c.label)).toEqual(["Edit text"]);
    // Ended once: the later blur of the removed field adds nothing.
    act(() => docs.commitPendingEdits());
    expect(docs.active!.history.undo).toHaveLength(1);
  });

  it("is committed before a restored copy of its file may take its tab over", () => {
    mountWith({ ...page("d1"), path: "/d/a.pdf" });
    type(startDraft(docs.active!), "Typed");
    act(() => docs.addSession({ ...page("r1"), path: "/d/a.pdf" }));
    // The tab had changes after all: both stay, the restored one under no path.
    expect(docs.docs.map((d) => [d.id, d.path])).toEqual([
      ["d1", "/d/a.pdf"],
      ["r1", undefined],
    ]);
    expect(texts(docs.docs[0])).toEqual(["Typed"]);
  });

  it("leaves a blank draft out, and the document clean", () => {
    mountWith(page("d1"));
    type(startDraft(docs.active!), "   ");
    act(() => docs.requestClose("d1"));
    expect(docs.closeAsk).toBeNull();
    expect(docs.docs).toHaveLength(0);
  });
});

describe("the text box editor", () => {
  it("keeps the typing on Escape, breaks lines on Enter and toggles bold with Ctrl+B", () => {
    mountWith(page("d1"));
    const field = startDraft(docs.active!);
    expect(document.activeElement).toBe(field);
    expect(field.placeholder).toBe("Type here");
    const outside = vi.fn();
    window.addEventListener("keydown", outside);
    fireEvent.keyDown(field, { key: "b", ctrlKey: true });
    expect((editor.draft!.obj as TextObject).bold).toBe(true);
    const enter = fireEvent.keyDown(field, { key: "Enter" });
    expect(enter).toBe(true);
    type(field, "one\ntwo");
    act(() => void fireEvent.keyDown(field, { key: "Escape" }));
    window.removeEventListener("keydown", outside);
    expect(outside).not.toHaveBeenCalled();
    const added = pageOverlays(docs.active!, "d1-p")[0] as TextObject;
    expect([added.text, added.bold]).toEqual(["one\ntwo", true]);
  });
});

describe("links", () => {
  it("react only under the select tool", async () => {
    const source = fakeSource("s1", [[300, 400]]);
    const doc = makeDoc([{ kind: "src", key: "sp", srcId: "s1", srcIndex: 0, rotation: 0 }], {
      id: "dl",
      sources: { s1: source },
    });
    const onLink = vi.fn();
    render(
      <DocsProvider>
        <EditorProvider session={doc}>
          <Probe />
          <LinkLayer session={doc} pageRef={doc.pages[0] as never} k={1} onLink={onLink} />
        </EditorProvider>
      </DocsProvider>,
    );
    const root = await vi.waitFor(() => {
      const el = document.querySelector(".link-root");
      if (!el) throw new Error("no links yet");
      return el;
    });
    expect(root.className).toBe("link-root active");
    act(() => editor.setTool("text"));
    expect(root.className).toBe("link-root");
    act(() => editor.setTool("select"));
    fireEvent.click(document.querySelector(".pdf-link")!);
    expect(onLink).toHaveBeenCalledWith({ srcId: "s1", url: "https://example.org/" });
  });
});
