import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  applyCommand,
  canRedo,
  canUndo,
  historyLimit,
  mergeWindowMs,
  redoCommand,
  undoCommand,
  undoTop,
  withDirty,
  type EditCommand,
} from "../src/model/history";
import type { Doc } from "../src/model/model";
import { blankPage, makeDoc } from "./support/docs";

// Typing one character: apply appends to whatever title it is given (as a
// keystroke command does), revert puts back the title it was made on.
function typed(ch: string, before: string, mergeKey: string | null = "typing"): EditCommand {
  return {
    label: "Type",
    ...(mergeKey === null ? {} : { mergeKey }),
    apply: (d) => ({ ...d, title: d.title + ch }),
    revert: (d) => ({ ...d, title: before }),
  };
}

function setTitle(title: string, mergeKey?: string): (doc: Doc) => EditCommand {
  return (doc) => ({
    label: "Rename",
    mergeKey,
    apply: (d) => ({ ...d, title }),
    revert: (d) => ({ ...d, title: doc.title }),
  });
}

function save(doc: Doc): Doc {
  return withDirty({ ...doc, savedTop: undoTop(doc), neverSaved: false });
}

const start = () => makeDoc([blankPage("p1")], { title: "" });

describe("History", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-12-15T12:00:00Z"));
  });
  afterEach(() => vi.useRealTimers());

  it("is 900 ms for merging", () => expect(mergeWindowMs).toBe(900));

  it("folds a quick run with one merge key into one step, restarting the window each time", () => {
    let doc = applyCommand(start(), typed("a", ""));
    vi.advanceTimersByTime(500);
    doc = applyCommand(doc, typed("b", "a"));
    vi.advanceTimersByTime(800);
    doc = applyCommand(doc, typed("c", "ab"));
    expect(doc.title).toBe("abc");
    expect(doc.history.undo).toHaveLength(1);
    expect(undoTop(doc)!.time).toBe(Date.now());

    doc = undoCommand(doc);
    expect(doc.title).toBe("");
    expect(canUndo(doc)).toBe(false);
  });

  it("redoes the whole merged run, not only its last edit", () => {
    let doc = applyCommand(start(), typed("a", ""));
    vi.advanceTimersByTime(100);
    doc = applyCommand(doc, typed("b", "a"));
    doc = redoCommand(undoCommand(doc));
    expect(doc.title).toBe("ab");
    expect(undoCommand(doc).title).toBe("");
  });

  it("keeps separate steps when the window has passed, the keys differ or there is none", () => {
    const cases = [
      { name: "1000 ms apart", keys: ["typing", "typing"], gap: 1000, steps: 2 },
      { name: "exactly the window apart", keys: ["typing", "typing"], gap: mergeWindowMs, steps: 2 },
      { name: "other key", keys: ["typing", "move"], gap: 10, steps: 2 },
      { name: "no key", keys: [null, null], gap: 0, steps: 2 },
      { name: "just inside the window", keys: ["typing", "typing"], gap: mergeWindowMs - 1, steps: 1 },
    ];
    for (const c of cases) {
      let doc = applyCommand(start(), typed("a", "", c.keys[0]));
      vi.advanceTimersByTime(c.gap);
      doc = applyCommand(doc, typed("b", "a", c.keys[1]));
      expect(doc.history.undo, c.name).toHaveLength(c.steps);
      expect(undoCommand(doc).title, c.name).toBe(c.steps === 1 ? "" : "a");
    }
  });

  it("keeps the last 200 steps", () => {
    let doc = start();
    for (let i = 0; i <= historyLimit; i++) doc = applyCommand(doc, setTitle(`t${i}`)(doc));
    expect(doc.history.undo).toHaveLength(historyLimit);
    while (canUndo(doc)) doc = undoCommand(doc);
    // The first command fell off: its result stays.
    expect(doc.title).toBe("t0");
    expect(doc.history.redo).toHaveLength(historyLimit);
  });

  it("moves entries between the stacks and empties redo on a new command", () => {
    let doc = applyCommand(start(), setTitle("one")(start()));
    doc = applyCommand(doc, setTitle("two")(doc));
    const top = undoTop(doc);
    doc = undoCommand(doc);
    expect(doc.title).toBe("one");
    expect(canRedo(doc)).toBe(true);
    const redone = redoCommand(doc);
    expect(redone.title).toBe("two");
    // Redo moves the very entry back, its time unchanged.
    expect(undoTop(redone)).toBe(top);

    doc = applyCommand(doc, setTitle("three")(doc));
    expect(canRedo(doc)).toBe(false);
    expect(doc.history.undo.map((e) => e.label)).toEqual(["Rename", "Rename"]);
  });

  it("returns the same document when there is nothing to undo or redo", () => {
    const doc = start();
    expect(undoCommand(doc)).toBe(doc);
    expect(redoCommand(doc)).toBe(doc);
  });

  it("never changes the document it is given", () => {
    const doc = Object.freeze(start());
    const next = applyCommand(doc, setTitle("x")(doc));
    expect(doc.title).toBe("");
    expect(doc.history.undo).toHaveLength(0);
    expect(next.history).not.toBe(doc.history);
  });
});

describe("dirty rule", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("is clean exactly at the saved undo top", () => {
    let doc = applyCommand(start(), setTitle("a")(start()));
    doc = save(doc);
    expect(doc.dirty).toBe(false);
    doc = applyCommand(doc, setTitle("b")(doc));
    expect(doc.dirty).toBe(true);
    doc = undoCommand(doc);
    expect(doc.dirty).toBe(false);
    doc = undoCommand(doc);
    expect(doc.dirty).toBe(true);
    doc = redoCommand(doc);
    expect(doc.dirty).toBe(false);
    doc = redoCommand(doc);
    expect(doc.dirty).toBe(true);
  });

  it("is dirty when never saved, even with an empty history", () => {
    expect(withDirty(makeDoc([blankPage("p1")], { neverSaved: true })).dirty).toBe(true);
    expect(withDirty(makeDoc([blankPage("p1")], { dirty: true })).dirty).toBe(false);
  });

  it("makes a step merged into the saved top dirty", () => {
    let doc = save(applyCommand(start(), typed("a", "")));
    vi.advanceTimersByTime(100);
    doc = applyCommand(doc, typed("b", "a"));
    expect(doc.history.undo).toHaveLength(1);
    expect(doc.dirty).toBe(true);
  });

  it("compares entries by identity, not by content", () => {
    let doc = applyCommand(start(), setTitle("a")(start()));
    const top = undoTop(doc)!;
    doc = withDirty({ ...doc, savedTop: { ...top }, neverSaved: false });
    expect(doc.dirty).toBe(true);
  });
});
