// Frame and editor contexts for the action-table tests: every callback a spy.
import { vi } from "vitest";

import type { EditorActionContext } from "../../src/editor/actions/editorActions";
import type { ObjectActions } from "../../src/editor/actions/objectActions";
import type { PageActions } from "../../src/editor/actions/pageActions";
import { defaultToolStyle } from "../../src/editor/objects/toolStyle";
import type { OverlayObject } from "../../src/model/records";
import type { AppActionContext } from "../../src/shell/appActions";

export function fakeAppContext(over: Partial<AppActionContext> = {}): AppActionContext {
  return {
    page: "home",
    docs: [],
    activeId: null,
    recent: [],
    showPage: vi.fn(),
    showTool: vi.fn(),
    showPalette: vi.fn(),
    showShortcuts: vi.fn(),
    showNewBlank: vi.fn(),
    openWithDialog: vi.fn(),
    openAndShow: vi.fn(),
    setActive: vi.fn(),
    requestClose: vi.fn(),
    ...over,
  };
}

export function fakeFind(open = false): EditorActionContext["find"] {
  return { open, show: vi.fn(), close: vi.fn(), next: vi.fn(), prev: vi.fn() };
}

/** An editor context with no selection and the default tool style, every callback a spy. */
export function fakeEditorContext(
  over: Partial<EditorActionContext> = {},
  selectedObjects: OverlayObject[] = [],
): EditorActionContext {
  const editor = {
    setTool: vi.fn(),
    tool: "select" as const,
    selection: selectedObjects.length ? { pageKey: "p1", ids: selectedObjects.map((o) => o.id) } : null,
    textEditSel: null,
    selectedObjects,
    style: { ...defaultToolStyle },
    applyStyle: vi.fn(),
    setDefaults: vi.fn(),
    setSelection: vi.fn(),
  };
  const pages: PageActions = {
    rotate: vi.fn(),
    del: vi.fn(),
    blank: vi.fn(),
    move: vi.fn(),
    duplicate: vi.fn(),
    reverse: vi.fn(),
    uncrop: vi.fn(),
    applyCrop: vi.fn(),
    insertFile: vi.fn(async () => {}),
    extract: vi.fn(async () => {}),
    insertFromTab: vi.fn(async () => {}),
    copyToTab: vi.fn(async () => {}),
  };
  const objects: ObjectActions = {
    copy: vi.fn(),
    cut: vi.fn(),
    paste: vi.fn(),
    duplicate: vi.fn(),
    nudge: vi.fn(),
    deleteSelection: vi.fn(() => true),
  };
  return {
    busy: false,
    pageCount: 1,
    save: vi.fn(),
    zoom: { mode: "width", value: 1 },
    zoomBy: vi.fn(),
    setZoomMode: vi.fn(),
    actualSize: vi.fn(),
    layout: "single",
    setLayout: vi.fn(),
    night: false,
    toggleNight: vi.fn(),
    snap: true,
    toggleSnap: vi.fn(),
    jumpToPage: vi.fn(),
    focusPageBox: vi.fn(),
    canBack: true,
    canForward: true,
    goBack: vi.fn(),
    goForward: vi.fn(),
    pickImage: vi.fn(),
    canUndo: true,
    canRedo: true,
    undo: vi.fn(),
    redo: vi.fn(),
    print: vi.fn(),
    present: vi.fn(),
    openDialog: vi.fn(),
    editor,
    find: fakeFind(),
    pageTargetCount: 1,
    pageTargetKeys: new Set(["p1"]),
    targetsHaveCrop: false,
    thumbCount: 0,
    selectAllPages: vi.fn(),
    clearThumbs: vi.fn(),
    otherDocs: [],
    redactionPages: 0,
    pages,
    objects,
    deletePages: pages.del,
    markSelection: vi.fn(),
    copySelection: vi.fn(),
    redactSelection: vi.fn(),
    ...over,
  };
}
