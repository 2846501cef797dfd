// @vitest-environment jsdom
// The workspace's view state as a document changes under it: the thumbnail
// selection follows the pages that are left, and a long document's pages
// are not read for a selection that has nothing to lose.
import { act, render } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { useWorkspaceView, type WorkspaceView } from "../src/editor/workspace/workspaceView";
import type { Doc } from "../src/model/model";
import { blankPage, countedPages, makeDoc } from "./support/docs";

function mountView(doc: Doc) {
  const seen: { view: WorkspaceView | null } = { view: null };
  function Probe({ doc: d }: { doc: Doc }) {
    seen.view = useWorkspaceView(d);
    return null;
  }
  const r = render(<Probe doc={doc} />);
  return { seen, rerender: (next: Doc) => r.rerender(<Probe doc={next} />), unmount: r.unmount };
}

describe("the workspace's thumbnail selection", () => {
  it("reads none of a long document's pages while nothing is selected, opening or changing", () => {
    const { pages, reads } = countedPages(100_000);
    const doc = makeDoc(pages, { id: "doc-long" });
    const { seen, rerender, unmount } = mountView(doc);
    rerender({ ...doc, pages });
    expect(reads()).toBe(0);
    expect(seen.view!.thumbs.size).toBe(0);
    unmount();
  });

  it("drops the selected pages a change took away, and keeps the set when none went", () => {
    const doc = makeDoc(["a", "b", "c"].map((k) => blankPage(k)), { id: "doc-three" });
    const { seen, rerender, unmount } = mountView(doc);
    act(() => seen.view!.setThumbs(new Set(["a", "c"])));
    const kept = seen.view!.thumbs;
    rerender({ ...doc, pages: [blankPage("c"), blankPage("a")] });
    expect(seen.view!.thumbs).toBe(kept);
    rerender({ ...doc, pages: [blankPage("a"), blankPage("b")] });
    expect([...seen.view!.thumbs]).toEqual(["a"]);
    unmount();
  });
});
