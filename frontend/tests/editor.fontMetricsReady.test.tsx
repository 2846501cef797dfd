// @vitest-environment jsdom
// The page's font measuring loads on first use: the layers that measure show
// nothing until it is in, then draw; nothing measures before that.
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { fontMetricsLib, loadFontMetricsLib, withFontMetrics } from "../src/editor/objects/fontMetricsReady";

afterEach(cleanup);

describe("font metrics loaded on first use", () => {
  it("draws a measuring layer only once the metrics are in, and measures with the shared functions then", async () => {
    expect(() => fontMetricsLib()).toThrow("font metrics used before they were loaded");
    let draws = 0;
    const Width = withFontMetrics(function Width({ text }: { text: string }) {
      draws++;
      const m = fontMetricsLib().standardFontMetrics("helvetica", false, false);
      return <span data-testid="w">{m.advance(text).toFixed(3)}</span>;
    });
    const view = render(<Width text="Hello" />);
    expect(view.container.innerHTML).toBe("");
    expect(draws).toBe(0);

    // The first layer's mount started the load; every later caller shares it.
    const lib = await act(() => loadFontMetricsLib());
    expect(await loadFontMetricsLib()).toBe(lib);
    expect(fontMetricsLib()).toBe(lib);
    expect(view.getByTestId("w").textContent).toBe(lib.standardFontMetrics("helvetica", false, false).advance("Hello").toFixed(3));
    expect(draws).toBe(1);

    // Later layers draw at once.
    const again = render(<Width text="Hi" />);
    expect(again.container.textContent).toBe(lib.standardFontMetrics("helvetica", false, false).advance("Hi").toFixed(3));
  });
});
