// @vitest-environment jsdom
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { FontRef } from "../src/model/text/fontCatalogue";
import type { TextRun } from "../src/core/renderer/textRuns";

const runs: TextRun[] = [
  { id: "r0", x: 10, y: 10, width: 80, height: 12, baseline: 20, text: "First line", size: 10, fontName: "f1" },
  { id: "r4", x: 10, y: 40, width: 80, height: 12, baseline: 50, text: "Second line", size: 10, fontName: "f1" },
];
// The page's runs come when the test says so; at once unless it holds them.
let runsReady: Promise<void> = Promise.resolve();
vi.mock("../src/core/renderer/textRuns", () => ({ pageTextRuns: async () => (await runsReady, runs) }));

// Font lookups the test finishes in the order it wants.
const lookups: { fontId: string; resolve: (f: FontRef) => void }[] = [];
vi.mock("../src/core/renderer/fonts", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../src/core/renderer/fonts")>()),
  pageFontInfo: (_source: unknown, _index: number, fontId: string) =>
    new Promise<FontRef>((resolve) => lookups.push({ fontId, resolve })),
}));

import { DocsProvider, useDocs, type DocsStore } from "../src/core/docsStore";
import { EditorProvider, useEditor, type EditorStore } from "../src/editor/objects/editorStore";
import { TextEditLayer } from "../src/editor/layers/TextEditLayer";
import type { Doc } from "../src/model/model";
import { fakeSource, makeDoc, textEdit } from "./support/docs";
import { MemoryStorage } from "./support/memoryStorage";

let docs!: DocsStore;
let editor!: EditorStore;

// Hides the page's layer, as the viewer does once its page is far out of view.
let showLayer!: (shown: boolean) => void;

function Workspace() {
  docs = useDocs();
  const [shown, setShown] = useState(true);
  showLayer = setShown;
  const doc = docs.active;
  if (!doc) return null;
  return (
    <EditorProvider session={doc}>
      <Probe />
      <div className="page-box">{shown && <TextEditLayer session={doc} pageRef={doc.pages[0]!} k={1} />}</div>
    </EditorProvider>
  );
}
function Probe() {
  editor = useEditor();
  return null;
}

const font: FontRef = { key: "src-a:f1", name: "Helvetica", bold: false, italic: false, serif: false, mono: false };

async function mount(doc: Doc) {
  render(
    <DocsProvider>
      <Workspace />
    </DocsProvider>,
  );
  act(() => docs.addSession(doc));
  act(() => docs.setActive(doc.id));
  act(() => editor.setTool("edittext"));
}

async function mountWithRuns(d: Doc) {
  await mount(d);
  await vi.waitFor(() => expect(document.querySelectorAll(".te-run")).toHaveLength(2));
}

// jsdom has no PointerEvent; a mouse event of that type carries the button.
const press = (id: string) =>
  fireEvent(document.querySelector(`.te-run[data-run="${id}"]`)!, new MouseEvent("pointerdown", { bubbles: true, cancelable: true, button: 0 }));
const openText = () => document.querySelector(".te-edit")?.textContent ?? null;

const doc = (over: Partial<Doc> = {}) =>
  makeDoc([{ kind: "src", key: "p1", srcId: "src-a", srcIndex: 0, rotation: 0 }], {
    id: "d1",
    sources: { "src-a": fakeSource("src-a", [[300, 400]]) },
    ...over,
  });

beforeEach(() => {
  lookups.length = 0;
  runsReady = Promise.resolve();
  vi.stubGlobal("localStorage", new MemoryStorage());
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("pressing runs of existing text", () => {
  it("opens the newest press, however its lookups finish", async () => {
    await mountWithRuns(doc());
    press("r0");
    press("r4");
    expect(lookups).toHaveLength(2);
    // The second press's lookup ends first, the first one's last.
    await act(async () => lookups[1]!.resolve(font));
    await act(async () => lookups[0]!.resolve(font));
    expect(openText()).toBe("Second line");
    expect(editor.textEditSel).toEqual({ pageKey: "p1", id: "r4" });
  });

  it("opens a stored edit as it is, and Escape leaves it unchanged", async () => {
    await mountWithRuns(doc({ textEdits: { p1: [{ ...textEdit("r0"), original: "First line", text: "Retyped" }] } }));
    press("r0");
    expect(lookups).toHaveLength(0);
    expect(openText()).toBe("Retyped");
    fireEvent.keyDown(document.querySelector(".te-edit")!, { key: "Escape" });
    expect(openText()).toBeNull();
    expect(docs.active?.history.undo).toHaveLength(0);
  });

  it("keeps the typed text on Enter as one undoable edit", async () => {
    await mountWithRuns(doc());
    press("r4");
    await act(async () => lookups[0]!.resolve(font));
    const field = document.querySelector<HTMLElement>(".te-edit")!;
    field.textContent = "Total: 42";
    fireEvent.keyDown(field, { key: "Enter" });
    expect(docs.active?.textEdits.p1?.map((e) => [e.id, e.text, e.original])).toEqual([["r4", "Total: 42", "Second line"]]);
    expect(docs.active?.history.undo.map((c) => c.label)).toEqual(["Edit text"]);
    expect(document.querySelector(".te-cover .te-text")?.textContent).toBe("Total: 42");
  });

  it("keeps the retyped text when the page's layer goes away without a blur", async () => {
    await mountWithRuns(doc());
    press("r0");
    await act(async () => lookups[0]!.resolve(font));
    const field = document.querySelector<HTMLElement>(".te-edit")!;
    field.textContent = "Scrolled away";
    act(() => showLayer(false));
    expect(document.querySelector(".te-edit")).toBeNull();
    expect(docs.active?.textEdits.p1?.map((e) => [e.id, e.text])).toEqual([["r0", "Scrolled away"]]);
    expect(docs.active?.history.undo.map((c) => c.label)).toEqual(["Edit text"]);
    // Back in view, the edit shows once and nothing is ended twice.
    act(() => showLayer(true));
    expect(document.querySelector(".te-cover .te-text")?.textContent).toBe("Scrolled away");
    expect(docs.active?.history.undo).toHaveLength(1);
  });
});

describe("pressing beside a run", () => {
  // A press on the page itself, at page point (x, y) (the layer sits at the page's corner, k = 1).
  const pressPage = (x: number, y: number) =>
    fireEvent(document.querySelector(".page-box")!, new MouseEvent("pointerdown", { bubbles: true, cancelable: true, button: 0, clientX: x, clientY: y }));

  it.each([
    { name: "just below the letters of a line opens that line", at: [50, 53], want: "Second line" },
    { name: "just past its end, the same", at: [93, 45], want: "Second line" },
    { name: "just above the first line opens it", at: [20, 8], want: "First line" },
    { name: "between two lines, the nearer one", at: [30, 24], want: "First line" },
    { name: "far from any text opens nothing", at: [200, 200], want: null },
    { name: "halfway between the lines opens nothing", at: [30, 31], want: null },
  ])("$name", async ({ at, want }) => {
    await mountWithRuns(doc());
    pressPage(at[0]!, at[1]!);
    if (want === null) return expect(lookups).toHaveLength(0);
    await act(async () => lookups[0]!.resolve(font));
    expect(openText()).toBe(want);
  });

  it("a press before the page's runs are read opens its line once they are", async () => {
    let ready!: () => void;
    runsReady = new Promise((resolve) => (ready = resolve));
    await mount(doc());
    expect(document.querySelector(".te-run")).toBeNull();
    pressPage(40, 46);
    await act(async () => ready());
    await vi.waitFor(() => expect(lookups).toHaveLength(1));
    await act(async () => lookups[0]!.resolve(font));
    expect(openText()).toBe("Second line");
    expect(editor.textEditSel).toEqual({ pageKey: "p1", id: "r4" });
  });
});
