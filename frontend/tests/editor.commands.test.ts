import { describe, expect, it } from "vitest";

import type { EditCommand } from "../src/model/history";
import type { Doc } from "../src/model/model";
import { defaultDecorations, type OcrPageText } from "../src/model/records";
import {
  addObjectCommand,
  combineCommands,
  decorationsCommand,
  deleteObjectsCommand,
  editTextCommand,
  fillFieldCommand,
  metaCommand,
  overlaysCommand,
  pageOverlays,
  replaceOverlaysCommand,
  revertTextCommand,
  setOcrTextCommand,
  setPageOverlays,
  updateObjectsCommand,
} from "../src/model/editCommands";
import { blankPage, deepFreeze, makeDoc, textEdit } from "./support/docs";
import { rectObj, textObj } from "./support/objects";

const edit = (id: string, text: string) => ({ ...textEdit(id), text });

const ocr: OcrPageText = { words: [], toPage: [1, 0, 0, 1, 0, 0] };

function start(): Doc {
  return deepFreeze(
    makeDoc([blankPage("p1"), blankPage("p2")], {
      overlays: { p1: [rectObj("a", 0, 0), rectObj("b", 10, 10), rectObj("c", 20, 20, 20, 10, { locked: true })] },
      textEdits: { p1: [edit("e1", "one")] },
      formValues: { "src::name": "Ann" },
      ocrText: { p2: ocr },
    }),
  );
}

// What the document looks like where each command acts, for comparing.
const view = (d: Doc) => ({
  p1: pageOverlays(d, "p1").map((o) => `${o.id}${o.kind === "rect" ? `@${o.x}` : ""}`),
  p2: pageOverlays(d, "p2").map((o) => o.id),
  hasP2: "p2" in d.overlays,
  edits: (d.textEdits.p1 ?? []).map((e) => `${e.id}:${e.text}`),
  form: d.formValues,
  ocr: d.ocrText ? Object.keys(d.ocrText).sort() : "none",
  deco: d.decorations ? "set" : "none",
  meta: d.meta ?? "none",
});

describe("edit-command builders", () => {
  const cases: {
    name: string;
    doc?: () => Doc;
    make: (d: Doc) => EditCommand;
    label: string;
    mergeKey?: string;
    after: Partial<ReturnType<typeof view>>;
  }[] = [
    {
      name: "overlays list",
      make: (d) => overlaysCommand(d, "Whatever", "p2", [rectObj("z", 0, 0)], "mk"),
      label: "Whatever",
      mergeKey: "mk",
      after: { p2: ["z"], hasP2: true },
    },
    {
      name: "add puts the object on top",
      make: (d) => addObjectCommand(d, "p1", textObj("t")),
      label: "Add text",
      after: { p1: ["a@0", "b@10", "c@20", "t"] },
    },
    {
      name: "update replaces in place, ignores strangers",
      make: (d) => updateObjectsCommand(d, "p1", [rectObj("a", 5, 0), rectObj("zz", 0, 0)], "Move", "nudge:a"),
      label: "Move",
      mergeKey: "nudge:a",
      after: { p1: ["a@5", "b@10", "c@20"] },
    },
    {
      name: "replace sets the whole list",
      make: (d) => replaceOverlaysCommand(d, "p1", [rectObj("b", 10, 10)], "Cut"),
      label: "Cut",
      after: { p1: ["b@10"] },
    },
    {
      name: "replace with nothing leaves no key",
      doc: () => deepFreeze(makeDoc([blankPage("p1"), blankPage("p2")], { overlays: { p2: [rectObj("q", 0, 0)] } })),
      make: (d) => replaceOverlaysCommand(d, "p2", [], "Cut"),
      label: "Cut",
      after: { p2: [], hasP2: false },
    },
    {
      name: "delete one",
      make: (d) => deleteObjectsCommand(d, "p1", new Set(["a"])),
      label: "Delete object",
      after: { p1: ["b@10", "c@20"] },
    },
    {
      name: "delete keeps locked ones and counts every id",
      make: (d) => deleteObjectsCommand(d, "p1", new Set(["a", "b", "c"])),
      label: "Delete 3 objects",
      after: { p1: ["c@20"] },
    },
    {
      name: "combine applies in order",
      make: (d) =>
        combineCommands("Both", [addObjectCommand(d, "p2", rectObj("n", 0, 0)), metaCommand(d, { title: "T" })]),
      label: "Both",
      after: { p2: ["n"], hasP2: true, meta: { title: "T" } },
    },
    {
      name: "fill a new field",
      make: (d) => fillFieldCommand(d, "src::age", "40"),
      label: "Fill form field",
      mergeKey: "form:src::age",
      after: { form: { "src::name": "Ann", "src::age": "40" } },
    },
    {
      name: "fill an existing field",
      make: (d) => fillFieldCommand(d, "src::name", "Bo"),
      label: "Fill form field",
      mergeKey: "form:src::name",
      after: { form: { "src::name": "Bo" } },
    },
    {
      name: "edit text replaces the same id",
      make: (d) => editTextCommand(d, "p1", edit("e1", "two")),
      label: "Edit text",
      after: { edits: ["e1:two"] },
    },
    {
      name: "edit text appends a new id, with its own label and key",
      make: (d) => editTextCommand(d, "p1", edit("e2", "new"), "Change font", "font:e2"),
      label: "Change font",
      mergeKey: "font:e2",
      after: { edits: ["e1:one", "e2:new"] },
    },
    {
      name: "revert text",
      make: (d) => revertTextCommand(d, "p1", "e1"),
      label: "Revert text",
      after: { edits: [] },
    },
    {
      name: "searchable, one page",
      make: (d) => setOcrTextCommand(d, { p1: ocr }),
      label: "Make page searchable",
      after: { ocr: ["p1", "p2"] },
    },
    {
      name: "searchable, no map before",
      doc: () => deepFreeze(makeDoc([blankPage("p1"), blankPage("p2")])),
      make: (d) => setOcrTextCommand(d, { p1: ocr, p2: ocr }),
      label: "Make 2 pages searchable",
      after: { ocr: ["p1", "p2"] },
    },
    {
      name: "decorations on",
      make: (d) => decorationsCommand(d, defaultDecorations()),
      label: "Page numbers & watermark",
      after: { deco: "set" },
    },
    {
      name: "decorations off",
      doc: () => deepFreeze(makeDoc([blankPage("p1")], { decorations: defaultDecorations() })),
      make: (d) => decorationsCommand(d, undefined),
      label: "Remove page numbers & watermark",
      after: { deco: "none" },
    },
    {
      name: "properties",
      make: (d) => metaCommand(d, { author: "A" }),
      label: "Document properties",
      after: { meta: { author: "A" } },
    },
  ];

  it.each(cases)("$name", ({ doc, make, label, mergeKey, after }) => {
    const d0 = (doc ?? start)();
    const before = view(d0);
    const cmd = make(d0);
    expect(cmd.label).toBe(label);
    expect(cmd.mergeKey).toBe(mergeKey);
    const applied = cmd.apply(d0);
    expect(view(applied)).toEqual({ ...before, ...after });
    const reverted = cmd.revert(applied);
    expect(view(reverted)).toEqual(before);
    // Absent fields come back absent, not as undefined members.
    expect(Object.keys(reverted).sort()).toEqual(Object.keys(d0).sort());
  });

  it("reverts to what the page held when the command was built", () => {
    const d0 = start();
    const cmd = addObjectCommand(d0, "p1", rectObj("x", 0, 0));
    // Something else changed the page in between: the revert still restores the list captured at build time.
    const elsewhere = setPageOverlays(cmd.apply(d0), "p1", []);
    expect(pageOverlays(cmd.revert(elsewhere), "p1").map((o) => o.id)).toEqual(["a", "b", "c"]);
  });
});
