// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";

import { desktopUiFont } from "../src/bridge";
import { applyUiFont, uiFontList } from "../src/shell/uiFont";

describe("the interface font the host names", () => {
  afterEach(() => {
    delete (window as { __VNO_UI_FONT__?: unknown }).__VNO_UI_FONT__;
    document.documentElement.style.removeProperty("--ui-font");
  });

  it("leads the list as one CSS string, whatever the name holds", () => {
    const cases: [string | null, string | null][] = [
      ["DejaVu Sans", `"DejaVu Sans", system-ui, sans-serif`],
      ["  Cantarell ", `"Cantarell", system-ui, sans-serif`],
      [`Odd "Quoted" \\ Face`, `"Odd \\"Quoted\\" \\\\ Face", system-ui, sans-serif`],
      ["Line\nBreak\u0007", `"LineBreak", system-ui, sans-serif`],
      ["   ", null],
      [null, null],
    ];
    for (const [family, list] of cases) expect([family, uiFontList(family)]).toEqual([family, list]);
  });

  it("is set on the root, which the stylesheet's own list gives way to, and only when told", () => {
    const root = document.documentElement;
    applyUiFont(root, desktopUiFont());
    expect(root.style.getPropertyValue("--ui-font")).toBe("");

    for (const told of [42, "", { family: "X" }]) {
      (window as { __VNO_UI_FONT__?: unknown }).__VNO_UI_FONT__ = told;
      expect(desktopUiFont()).toBeNull();
    }
    (window as { __VNO_UI_FONT__?: unknown }).__VNO_UI_FONT__ = "Noto Sans";
    applyUiFont(root, desktopUiFont());
    expect(root.style.getPropertyValue("--ui-font")).toBe(`"Noto Sans", system-ui, sans-serif`);
  });
});
