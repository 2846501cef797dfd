// A frame context for the action-table tests: every callback a spy.
import { vi } from "vitest";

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
