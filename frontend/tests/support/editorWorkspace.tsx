// The editor workspace's shape for component tests: the documents store, the
// signature library, one editor for the active document and its pages'
// interaction layers at one CSS pixel per point, each in its page box.
// `docs` and `editor` are the stores as the last render saw them.
import { act, render } from "@testing-library/react";
import type { ReactNode } from "react";

import type { DocsStore } from "../../src/core/docsStore";
import { DocsProvider, useDocs } from "../../src/core/docsStore";
import { SignaturesProvider } from "../../src/core/signatures";
import { EditorProvider, useEditor, type EditorStore } from "../../src/editor/objects/editorStore";
import { InteractionLayer } from "../../src/editor/layers/InteractionLayer";
import type { Doc } from "../../src/model/model";
import type { OverlayObject } from "../../src/model/records";
import { blankPage, makeDoc } from "./docs";
import { loadFontMetricsLib } from "../../src/editor/objects/fontMetricsReady";

// The editor has its font metrics in before any layer that measures shows.
await loadFontMetricsLib();

export let docs!: DocsStore;
export let editor!: EditorStore;

export function Probe() {
  editor = useEditor();
  return null;
}

function Workspace({ extra }: { extra?: (doc: Doc) => ReactNode }) {
  docs = useDocs();
  const doc = docs.active;
  if (!doc) return null;
  return (
    <EditorProvider key={doc.id} session={doc}>
      <Probe />
      {doc.pages.map((p) => (
        <div key={p.key} className="page-box" data-page={p.key}>
          <InteractionLayer session={doc} pageRef={p} k={1} />
        </div>
      ))}
      {extra?.(doc)}
    </EditorProvider>
  );
}

export function mountWith(...list: Doc[]) {
  return mountWithExtra(undefined, ...list);
}

/** The same, with more of the editor (a panel, a toolbar) rendered after the pages. */
export function mountWithExtra(extra: ((doc: Doc) => ReactNode) | undefined, ...list: Doc[]) {
  const view = render(
    <DocsProvider>
      <SignaturesProvider>
        <Workspace extra={extra} />
      </SignaturesProvider>
    </DocsProvider>,
  );
  act(() => list.forEach((d) => docs.addSession(d)));
  act(() => docs.setActive(list[0]!.id));
  return view;
}

/** A document of one blank page (612 x 792 unless given) holding the objects. */
export const page = (id: string, objs: OverlayObject[] = [], size: [number, number, 0 | 90 | 180 | 270] = [612, 792, 0]) =>
  makeDoc([blankPage(`${id}-p`, ...size)], { id, title: `${id}.pdf`, overlays: objs.length ? { [`${id}-p`]: objs } : {} });
