// The clickable links of one page of a loaded PDF.

import { useEffect, useState } from "react";

import { getPageProxy } from "../../core/loader";
import type { Doc, SrcPageRef } from "../../model/model";
import { tooltip } from "../../ui";
import { linkAreas } from "./destinations";
import type { LinkArea, LinkTarget } from "./destinations";
import { useOptionalEditor } from "../objects/editorStore";
import { pageBoxStyle } from "../../model/geometry";
import { pageGeometry } from "../../model/model";

export interface LinkLayerProps {
  session: Doc;
  pageRef: SrcPageRef;
  k: number;
  onLink: (target: LinkTarget) => void;
}

export function LinkLayer({ session, pageRef, k, onLink }: LinkLayerProps) {
  // Links take the pointer only under the select tool: a press with any other
  // tool is the start of a drawing, not a jump.
  const active = (useOptionalEditor()?.tool ?? "select") === "select";
  const source = session.sources[pageRef.srcId];
  const [links, setLinks] = useState<LinkArea[]>([]);
  useEffect(() => {
    let live = true;
    setLinks([]);
    if (!source) return;
    (async () => {
      const page = await getPageProxy(source.pdf, pageRef.srcIndex);
      const annotations = await page.getAnnotations({ intent: "display" });
      if (live) setLinks(linkAreas(annotations, page.view));
    })().catch(() => {});
    return () => {
      live = false;
    };
  }, [source, pageRef.srcIndex]);

  if (links.length === 0) return null;
  const g = pageGeometry(session, pageRef);
  return (
    <div className={active ? "link-root active" : "link-root"} style={pageBoxStyle(g, k)}>
      {links.map((l, i) => (
        <div
          key={i}
          className="pdf-link"
          role="link"
          {...tooltip(l.url ?? "Go to linked page")}
          style={{ position: "absolute", left: l.x * k, top: l.y * k, width: l.width * k, height: l.height * k }}
          onClick={(e) => {
            e.stopPropagation();
            const target: LinkTarget = { srcId: pageRef.srcId };
            if (l.url) target.url = l.url;
            if (l.dest) target.dest = l.dest;
            if (l.action) target.action = l.action;
            onLink(target);
          }}
        />
      ))}
    </div>
  );
}
