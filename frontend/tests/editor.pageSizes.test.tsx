// @vitest-environment jsdom
// A document opened on its first page: the viewer and the page rail lay every
// page out at page 1's size, and again at each page's own once it is read.
import { render, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { PDFDocument } from "pdf-lib";

import { destroySession, loadSource, newSession, pageSizesKnown } from "../src/core/loader";
import { pxPerPt } from "../src/model/geometry";
import { ThumbnailRail } from "../src/editor/viewer/ThumbnailRail";
import { Viewer } from "../src/editor/viewer/Viewer";

async function pagesPdf(sizes: [number, number][]): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  for (const size of sizes) doc.addPage(size);
  return doc.save();
}

const boxSize = (el: Element) => {
  const style = (el as HTMLElement).style;
  return [parseFloat(style.width), parseFloat(style.height)];
};

describe("page sizes that arrive after the document opened", () => {
  it("lay the viewer's page boxes and the rail's pictures out again", async () => {
    const bytes = await pagesPdf([
      [300, 400],
      [600, 200],
      [300, 400],
    ]);
    const source = await loadSource(bytes, "mixed.pdf", undefined, { firstPageFirst: true });
    const doc = newSession("mixed.pdf", [source]);
    const { container } = render(
      <>
        <ThumbnailRail session={doc} current={0} selected={new Set()} onSelect={() => {}} onNavigate={() => {}} onMove={() => {}} />
        <Viewer session={doc} zoom={{ mode: "custom", value: 1 }} layoutMode="single" />
      </>,
    );
    await pageSizesKnown(source);
    const k = pxPerPt;
    await waitFor(() => {
      const boxes = [...container.querySelectorAll(".page-main")].map(boxSize);
      expect(boxes).toEqual([
        [300 * k, 400 * k],
        [600 * k, 200 * k],
        [300 * k, 400 * k],
      ]);
    });
    const thumbs = [...container.querySelectorAll(".thumb-page")].map(boxSize);
    expect(thumbs.map(([w, h]) => Math.round((w / h) * 100) / 100)).toEqual([0.75, 3, 0.75]);
    destroySession(doc);
  });
});
