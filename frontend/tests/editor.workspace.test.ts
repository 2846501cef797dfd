// @vitest-environment jsdom
// The workspace's controls as the action table gives them: which action a
// key press runs in which state, the menus built from the state, the
// palette's rows with their ids and enabling, and the back and forward lists.
import { afterEach, describe, expect, it } from "vitest";

import { keyAction, mountActions, runKeyAction, unmountActions } from "../src/actions/actionTable";
import type { KeyPress } from "../src/actions/keys";
import { paletteCommands } from "../src/actions/palette";
import { editorActions, type EditorActionContext } from "../src/editor/actions/editorActions";
import { documentMenuItems, menuPaletteRows, pageMenuItems, viewMenuItems } from "../src/editor/actions/editorMenus";
import { emptyNav, navLimit, recordNav, stepNav, type NavLists } from "../src/editor/workspace/navHistory";
import { clearClipboard, copySelection } from "../src/model/objectSelection";
import type { ContextMenuItem } from "../src/ui";
import { fakeEditorContext, fakeFind } from "./support/actions";
import { page } from "./support/editorWorkspace";
import { rectObj } from "./support/objects";

afterEach(() => {
  clearClipboard();
  unmountActions("editor");
});

const ctx = (over: Partial<EditorActionContext> = {}, objects = false) =>
  fakeEditorContext({ pageCount: 4, ...over }, objects ? [rectObj("r", 10, 10)] : []);

function key(spec: string): KeyPress {
  const parts = spec.split("+");
  const name = parts.pop() || "+";
  return {
    key: name,
    ctrlKey: parts.includes("Ctrl"),
    metaKey: false,
    shiftKey: parts.includes("Shift"),
    altKey: parts.includes("Alt"),
  };
}

interface KeyCase {
  press: string;
  state?: Partial<EditorActionContext>;
  objects?: boolean;
  clipboard?: boolean;
  typing?: boolean;
  action: string | null;
}

const keyCases: KeyCase[] = [
  { press: "F3", action: "ed.findnext" },
  { press: "Shift+F3", typing: true, action: "ed.findprev" },
  { press: "F5", action: "ed.present" },
  { press: "Alt+ArrowLeft", typing: true, action: "ed.back" },
  { press: "Alt+ArrowRight", action: "ed.forward" },
  { press: "Ctrl+Alt+ArrowLeft", action: null },
  { press: "Ctrl+=", action: "ed.zoomin" },
  { press: "Ctrl++", typing: true, action: "ed.zoomin" },
  { press: "Ctrl+-", action: "ed.zoomout" },
  { press: "Ctrl+0", action: "ed.fitwidth" },
  { press: "Ctrl+1", action: "ed.actualsize" },
  { press: "Ctrl+2", typing: true, action: "ed.fitpage" },
  { press: "Ctrl+f", typing: true, action: "ed.find" },
  { press: "Ctrl+;", typing: true, action: "ed.snap" },
  { press: "Ctrl+p", action: "ed.print" },
  { press: "Ctrl+Shift+P", action: null },
  { press: "Ctrl+g", typing: true, action: "ed.goto" },
  { press: "Ctrl+s", typing: true, action: "ed.save" },
  { press: "Ctrl+Shift+S", action: "ed.saveas" },
  // In a text field the editing keys keep their text meaning.
  { press: "Ctrl+z", action: "ed.undo" },
  { press: "Ctrl+z", typing: true, action: null },
  { press: "Ctrl+Shift+Z", action: "ed.redo" },
  { press: "Ctrl+y", typing: true, action: null },
  { press: "Ctrl+a", action: "ed.selectpages" },
  { press: "Ctrl+a", typing: true, action: null },
  { press: "Ctrl+c", objects: true, action: "ed.copy" },
  { press: "Ctrl+c", action: null },
  { press: "Ctrl+x", objects: true, action: "ed.cut" },
  { press: "Ctrl+v", clipboard: true, action: "ed.paste" },
  { press: "Ctrl+v", action: null },
  { press: "Ctrl+d", objects: true, action: "ed.duplicate" },
  { press: "Ctrl+d", action: null },
  { press: "Ctrl+q", action: null },
  { press: "ArrowLeft", objects: true, action: "ed.nudge" },
  { press: "Shift+ArrowDown", objects: true, action: "ed.nudge" },
  { press: "ArrowLeft", action: null },
  { press: "Alt+ArrowLeft", objects: true, action: "ed.back" },
  { press: "ArrowUp", objects: true, typing: true, action: null },
  { press: "Delete", objects: true, action: "ed.delete" },
  { press: "Backspace", objects: true, action: "ed.delete" },
  { press: "Delete", action: "ed.delpages" },
  { press: "Backspace", action: null },
  { press: "Delete", typing: true, action: null },
  { press: "Escape", state: { find: fakeFind(true) }, objects: true, action: "ed.findclose" },
  { press: "Escape", action: "ed.escape" },
  { press: "Escape", typing: true, action: null },
  { press: "Home", action: "ed.first" },
  { press: "End", action: "ed.last" },
  { press: "Alt+Home", action: null },
  { press: "v", action: "ed.tool.select" },
  { press: "Shift+V", action: "ed.tool.select" },
  { press: "v", typing: true, action: null },
  { press: "Alt+t", action: null },
  { press: "c", action: "ed.tool.crop" },
  { press: "r", action: "ed.tool.redact" },
  { press: "k", action: "ed.mark.check" },
  { press: ".", action: "ed.mark.dot" },
  { press: "b", action: "ed.mark.checkbox" },
  { press: "q", action: null },
];

describe("the editor's keys", () => {
  it.each(keyCases)("$press (objects $objects, clipboard $clipboard, typing $typing) runs $action", (c) => {
    if (c.clipboard) copySelection(page("clip", [rectObj("c", 1, 1)]), { pageKey: "clip-p", ids: ["c"] });
    const found = keyAction(editorActions, ctx(c.state, c.objects), key(c.press), c.typing ?? false);
    expect(found?.id ?? null).toBe(c.action);
  });

  const runByKey = (press: string, c: EditorActionContext) => {
    const e = key(press);
    const action = keyAction(editorActions, c, e, false);
    expect(action, press).not.toBeNull();
    runKeyAction(action!, c, e);
  };

  it("nudge by a point, ten with Shift, in the direction shown", () => {
    const c = ctx({}, true);
    runByKey("ArrowLeft", c);
    runByKey("Shift+ArrowDown", c);
    expect(c.objects.nudge).toHaveBeenNthCalledWith(1, -1, 0);
    expect(c.objects.nudge).toHaveBeenNthCalledWith(2, 0, 10);
  });

  it("page with Home and End unrecorded, but record the palette's first and last page; Ctrl+G selects the page box's text", () => {
    const c = ctx();
    runByKey("Home", c);
    runByKey("End", c);
    expect(c.jumpToPage).toHaveBeenNthCalledWith(1, 0);
    expect(c.jumpToPage).toHaveBeenNthCalledWith(2, 3);
    mountActions(editorActions, c);
    paletteCommands().find((p) => p.id === "ed.last")!.run();
    expect(c.jumpToPage).toHaveBeenLastCalledWith(3, true);
    runByKey("Ctrl+g", c);
    paletteCommands().find((p) => p.id === "ed.goto")!.run();
    expect(c.focusPageBox).toHaveBeenNthCalledWith(1, true);
    expect(c.focusPageBox).toHaveBeenNthCalledWith(2, false);
  });

  it("step Escape through the selection, the tool and the thumbnails, one at a time", () => {
    const stamp = ctx({ thumbCount: 2 });
    stamp.editor.tool = "stamp";
    runByKey("Escape", stamp);
    expect(stamp.editor.setTool).toHaveBeenCalledWith("select");
    expect(stamp.clearThumbs).not.toHaveBeenCalled();
    stamp.editor.tool = "select";
    runByKey("Escape", stamp);
    expect(stamp.clearThumbs).toHaveBeenCalledTimes(1);

    const withObject = ctx({ thumbCount: 2 }, true);
    withObject.editor.tool = "stamp";
    runByKey("Escape", withObject);
    expect(withObject.editor.setSelection).toHaveBeenCalledWith(null);
    expect(withObject.editor.setTool).not.toHaveBeenCalled();
    expect(withObject.clearThumbs).not.toHaveBeenCalled();
  });

  it("delete the selection first, the page targets only with nothing selected", () => {
    const selected = ctx({}, true);
    runByKey("Delete", selected);
    expect(selected.objects.deleteSelection).toHaveBeenCalled();
    expect(selected.pages.del).not.toHaveBeenCalled();
    // Every page targeted: the key still asks, so the refusal says why.
    const all = ctx({ pageTargetCount: 4 });
    runByKey("Delete", all);
    expect(all.pages.del).toHaveBeenCalled();
  });
});

const labels = (items: readonly ContextMenuItem[]) => items.map((i) => (i === "sep" ? "—" : i.label));
const item = (items: readonly ContextMenuItem[], label: string) => {
  const found = items.find((i) => i !== "sep" && i.label === label);
  if (!found || found === "sep") throw new Error(`no ${label} in ${labels(items).join(", ")}`);
  return found;
};

describe("the menus", () => {
  it("View: layouts, fits and toggles, each checked as the state is", () => {
    const items = viewMenuItems(ctx({ layout: "cover", zoom: { mode: "custom", value: 1 }, night: true, snap: false }));
    expect(labels(items)).toEqual([
      "Single page",
      "Two pages",
      "Two pages, cover first",
      "—",
      "Fit width",
      "Fit page",
      "Actual size",
      "—",
      "Night reading",
      "Snap to guides",
      "Present full screen",
    ]);
    const checked = items.flatMap((i) => (i !== "sep" && i.checked ? [i.label] : []));
    expect(checked).toEqual(["Two pages, cover first", "Actual size", "Night reading"]);
    expect(item(items, "Snap to guides").hint).toBe("Ctrl+;");
  });

  it("Document: the dialogs, the redaction entry counting its pages", () => {
    const c = ctx({ redactionPages: 2 });
    const items = documentMenuItems(c);
    expect(labels(items)).toEqual([
      "Page numbers & watermark…",
      "Document properties…",
      "—",
      "Make searchable (OCR)…",
      "—",
      "Convert to grayscale…",
      "Remove blank pages…",
      "—",
      "Apply redactions (2 pages)…",
    ]);
    item(items, "Convert to grayscale…").onClick();
    expect(c.openDialog).toHaveBeenCalledWith("grayscale");
    expect(labels(documentMenuItems(ctx({ redactionPages: 1 }))).at(-1)).toBe("Apply redactions (1 page)…");
    expect(labels(documentMenuItems(ctx({ redactionPages: 0 }))).at(-1)).toBe("Apply redactions…");
  });

  it("page: the target word, the other documents in typographic quotes, and the enabling rules", () => {
    const one = ctx({ pageTargetCount: 1, thumbCount: 1 });
    expect(labels(pageMenuItems(one))).toEqual([
      "Rotate left",
      "Rotate right",
      "—",
      "Extract page to new PDF…",
      "Insert blank page after",
      "Insert pages from file after…",
      "Duplicate page",
      "Reverse page order",
      "Remove crop",
      "—",
      "Make searchable (OCR)…",
      "—",
      "Delete page",
    ]);
    expect(item(pageMenuItems(one), "Remove crop").disabled).toBe(true);

    const keys = new Set(["a", "b", "c"]);
    const three = ctx({
      pageTargetCount: 3,
      pageTargetKeys: keys,
      thumbCount: 3,
      pageCount: 3,
      targetsHaveCrop: true,
      otherDocs: [{ id: "d2", title: "Other.pdf" }],
    });
    const items = pageMenuItems(three);
    expect(labels(items)).toEqual(
      expect.arrayContaining([
        "Extract 3 pages to new PDF…",
        "Insert all pages of \u201COther.pdf\u201D after",
        "Duplicate 3 pages",
        "Reverse order of 3 pages",
        "Copy 3 pages to \u201COther.pdf\u201D",
        "Delete 3 pages",
      ]),
    );
    expect(item(items, "Remove crop").disabled).toBeFalsy();
    expect(item(items, "Delete 3 pages").disabled).toBe(true);
    expect(item(items, "Delete 3 pages").danger).toBe(true);
    item(items, "Copy 3 pages to \u201COther.pdf\u201D").onClick();
    expect(three.pages.copyToTab).toHaveBeenCalledWith("d2", keys);
    item(items, "Insert all pages of \u201COther.pdf\u201D after").onClick();
    expect(three.pages.insertFromTab).toHaveBeenCalledWith("d2");
    item(items, "Rotate left").onClick();
    expect(three.pages.rotate).toHaveBeenCalledWith(-90);
  });
});

describe("the palette", () => {
  const ids = (c: EditorActionContext) => {
    mountActions(editorActions, c);
    return paletteCommands().map((p) => p.id);
  };

  it("lists the tools, the marks, the fixed entries, then the View, page and Document menus", () => {
    const list = ids(ctx({ otherDocs: [{ id: "d2", title: "B.pdf" }] }));
    const tools = ["select", "edittext", "text", "highlight", "ink", "shape", "image", "sign", "whiteout", "note", "stamp", "crop", "redact"];
    const marks = ["check", "cross", "dot", "circle", "line", "checkbox"];
    const fixed = ["save", "saveas", "print", "undo", "redo", "find", "goto", "first", "last", "back", "zoomin", "zoomout"];
    const head = [...tools.map((t) => `ed.tool.${t}`), ...marks.map((m) => `ed.mark.${m}`), ...fixed.map((f) => `ed.${f}`)];
    expect(list.slice(0, head.length)).toEqual(head);
    const menus = list.slice(head.length).filter((id) => /^ed\.(View|Page|Document)\./.test(id));
    expect(menus.slice(0, 3)).toEqual(["ed.View.0.Single page", "ed.View.1.Two pages", "ed.View.2.Two pages, cover first"]);
    expect(menus).toContain("ed.Page.6.Insert all pages of \u201CB.pdf\u201D after");
    expect(menus).toContain("ed.Page.7.Duplicate page");
    expect(menus).toContain("ed.Document.8.Apply redactions…");
    // The menus' rows follow one another, the Document menu last.
    expect(menus.findIndex((id) => id.startsWith("ed.Document."))).toBeGreaterThan(menus.findLastIndex((id) => id.startsWith("ed.Page.")));
  });

  it("names each mark once: a title that says \"mark\" gets no second one", () => {
    mountActions(editorActions, ctx());
    const labels = paletteCommands()
      .filter((r) => r.id.startsWith("ed.mark."))
      .map((r) => r.label);
    expect(labels).toEqual([
      "Check mark",
      "X mark",
      "Dot mark",
      "Circle (around a word or option) mark",
      "Line / strike through a word mark",
      "Box with check mark",
    ]);
  });

  it("numbers the page menu's rows by their place in the shorter menu of a lone document", () => {
    const list = ids(ctx());
    expect(list).toContain("ed.Page.6.Duplicate page");
    expect(list.some((id) => id.includes("\u201C"))).toBe(false);
  });

  it("drops the trailing ellipsis from the label, carries the hint as keys, leaves disabled rows out", () => {
    mountActions(editorActions, ctx({ canUndo: false, canBack: false }));
    const rows = paletteCommands();
    const ocr = rows.find((r) => r.id === "ed.Document.3.Make searchable (OCR)…")!;
    expect(ocr.label).toBe("Make searchable (OCR)");
    expect(ocr.group).toBe("Document");
    expect(rows.find((r) => r.id === "ed.View.4.Fit width")!.keys).toBe("Ctrl+0");
    const absent = rows.map((r) => r.id);
    expect(absent).not.toContain("ed.undo");
    expect(absent).not.toContain("ed.back");
    // Deleting every page is refused: its row stays out while all are targeted.
    mountActions(editorActions, ctx({ pageTargetCount: 4 }));
    expect(paletteCommands().some((r) => r.id.startsWith("ed.Page.") && r.label.startsWith("Delete"))).toBe(false);
  });

  it("gives a menu's checked entries no mark", () => {
    const rows = menuPaletteRows("View", viewMenuItems(ctx({ night: true })));
    expect(rows.every((r) => !("checked" in r))).toBe(true);
  });
});

describe("back and forward", () => {
  const loc = (key: string, dy = 0) => ({ key, dy });
  const keep = () => true;

  it("return through three earlier places in order, and forward again", () => {
    let lists: NavLists = emptyNav;
    for (const [from] of [["a"], ["b"], ["c"]]) lists = recordNav(lists, loc(from!));
    const seen: string[] = [];
    let here = loc("d");
    for (let i = 0; i < 3; i++) {
      const step = stepNav(lists, "back", here, keep);
      lists = step.lists;
      here = step.restored!;
      seen.push(here.key);
    }
    expect(seen).toEqual(["c", "b", "a"]);
    expect(lists.back).toEqual([]);
    expect(lists.forward.map((l) => l.key)).toEqual(["d", "c", "b"]);
    const fwd = stepNav(lists, "forward", here, keep);
    expect(fwd.restored!.key).toBe("b");
    expect(fwd.lists.back.map((l) => l.key)).toEqual(["a"]);
  });

  it("skip and drop the places of deleted pages; with none left the list empties and nothing else changes", () => {
    const lists: NavLists = { back: [loc("a"), loc("gone")], forward: [loc("f")] };
    const step = stepNav(lists, "back", loc("here"), (l) => l.key !== "gone");
    expect(step.restored!.key).toBe("a");
    expect(step.lists.back).toEqual([]);
    expect(step.lists.forward.map((l) => l.key)).toEqual(["f", "here"]);
    const none = stepNav({ back: [loc("gone")], forward: [loc("f")] }, "back", loc("here"), (l) => l.key !== "gone");
    expect(none.restored).toBeNull();
    expect(none.lists).toEqual({ back: [], forward: [loc("f")] });
  });

  it("empty the forward list on a new jump, keep at most the newest places, and record nothing without a place", () => {
    let lists: NavLists = { back: [], forward: [loc("x")] };
    lists = recordNav(lists, loc("p0"));
    expect(lists.forward).toEqual([]);
    for (let i = 1; i <= navLimit + 5; i++) lists = recordNav(lists, loc(`p${i}`));
    expect(lists.back.length).toBe(navLimit);
    expect(lists.back[0]!.key).toBe("p6");
    expect(recordNav(lists, null)).toBe(lists);
  });
});
