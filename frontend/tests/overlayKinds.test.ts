// Each kind of page object has a row in the editor's table and in the build's,
// and the build's row writes the kind: a kind left out would be drawn nowhere
// or go missing from the saved file. The tables' types refuse a
// missing kind at compile time; the `@ts-expect-error` lines below fail the
// typecheck if they ever stop refusing one.
import { describe, expect, it } from "vitest";

import { objectKinds, type ObjectKinds } from "../src/editor/objects/objectKinds";
import { overlayKinds, type ListsEveryKind, type OverlayKind, type OverlayObject } from "../src/model/records";
import type { PageRef } from "../src/model/model";
import { buildPdf } from "../src/worker/build";
import { overlayWriters, type OverlayWriters } from "../src/worker/overlayKinds";
import { loadBack, pageContent, parseOps, qpdfCheck } from "./support/pdfCheck";
import { oneOfEach } from "./support/objects";

// 1x1 red PNG.
const png = Uint8Array.from(
  atob("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=="),
  (c) => c.charCodeAt(0),
);

/** One object of the kind, with a picture that embeds. */
function sample(kind: OverlayKind): OverlayObject {
  const o = oneOfEach.find((x) => x.kind === kind);
  if (!o) throw new Error(`no sample object of kind "${kind}"`);
  return o.kind === "image" || o.kind === "signature" ? { ...o, bytes: png, assetId: `${o.kind}-png` } : o;
}

describe("the kinds of page object", () => {
  it("are listed once each, and each table has a row for every listed kind and no other", () => {
    expect(new Set(overlayKinds).size).toBe(overlayKinds.length);
    const listed = [...overlayKinds].sort();
    expect(Object.keys(objectKinds).sort()).toEqual(listed);
    expect(Object.keys(overlayWriters).sort()).toEqual(listed);
    for (const kind of overlayKinds) {
      expect(objectKinds[kind], kind).toBeTruthy();
      expect(overlayWriters[kind], kind).toBeTruthy();
    }
  });

  it("are refused by the compiler when a table or the list misses one", () => {
    const { markup: _markup, ...editorRest } = objectKinds;
    // @ts-expect-error the editor's table without "markup"
    const editorMissing: ObjectKinds = editorRest;
    const { stamp: _stamp, ...writerRest } = overlayWriters;
    // @ts-expect-error the build's table without "stamp"
    const writersMissing: OverlayWriters = writerRest;
    // @ts-expect-error a list without "ink"
    const listMissing: ListsEveryKind<["text", "highlight"]> = true;
    const listWhole: ListsEveryKind<typeof overlayKinds> = true;
    expect([Object.keys(editorMissing).length, Object.keys(writersMissing).length, listMissing, listWhole]).toEqual([
      overlayKinds.length - 1,
      overlayKinds.length - 1,
      true,
      true,
    ]);
  });
});

describe("every kind of page object", () => {
  const page = { kind: "blank", key: "pg", width: 612, height: 792, rotation: 0 } as PageRef;
  const paints = new Set(["f", "F", "f*", "S", "s", "B", "B*", "b", "b*", "Do", "Tj", "TJ"]);

  // A note is only its comment annotation; a redaction mark isn't saved until applied.
  const written: Record<OverlayKind, "content" | "annotation" | "nothing"> = {
    text: "content",
    highlight: "content",
    whiteout: "content",
    redact: "nothing",
    rect: "content",
    ellipse: "content",
    line: "content",
    arrow: "content",
    ink: "content",
    image: "content",
    signature: "content",
    note: "annotation",
    stamp: "content",
    mark: "content",
    markup: "content",
  };

  it.each(overlayKinds.map((k) => [k]))("%s is written to the saved page as its kind says", async (kind) => {
    const bytes = await buildPdf({ sources: [], pages: [page], overlays: { pg: [sample(kind)] } });
    expect(qpdfCheck(bytes).code).toBe(0);
    const doc = await loadBack(bytes);
    const painted = parseOps(pageContent(doc, 0)).filter((o) => paints.has(o.op)).length;
    const annots = doc.getPage(0).node.Annots()?.size() ?? 0;
    const got = painted > 0 ? "content" : annots > 0 ? "annotation" : "nothing";
    expect(got).toBe(written[kind]);
  });
});
