// Frame and editor contexts for the action-table tests: every callback a spy.
import { vi } from "vitest";

import type { EditorActionContext } from "../../src/editor/editorActions";
import { defaultToolStyle } from "../../src/editor/toolStyle";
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
    selectedObjects,
    style: { ...defaultToolStyle },
    applyStyle: vi.fn(),
    setDefaults: vi.fn(),
    setSelection: vi.fn(),
  };
  return {
    busy: false,
    pageCount: 1,
    save: vi.fn(),
    zoomBy: vi.fn(),
    jumpToPage: vi.fn(),
    pickImage: vi.fn(),
    canUndo: true,
    canRedo: true,
    undo: vi.fn(),
    redo: vi.fn(),
    editor,
    find: fakeFind(),
    pageTargetCount: 1,
    deletePages: vi.fn(),
    ...over,
  };
}
