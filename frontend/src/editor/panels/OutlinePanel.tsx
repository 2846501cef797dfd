// The bookmarks of the document's PDFs as expandable trees, one group per
// PDF that has any.

import { useEffect, useRef, useState } from "react";

import type { Doc, Source } from "../../model/model";
import { initiallyOpen, outlineTarget, type OutlineItem } from "../../model/outlineTree";
import { Icon } from "../../ui";

export interface OutlinePanelProps {
  session: Doc;
  onDest: (srcId: string, dest: string | unknown[]) => void;
  onUrl: (url: string) => void;
}

interface Group {
  source: Source;
  items: OutlineItem[];
}

/** The loaded PDFs of the document's pages, each once, in the order of their first page. */
function pageSources(doc: Doc): Source[] {
  const seen = new Set<string>();
  const out: Source[] = [];
  for (const p of doc.pages) {
    if (p.kind !== "src" || seen.has(p.srcId)) continue;
    const s = doc.sources[p.srcId];
    if (!s) continue;
    seen.add(p.srcId);
    out.push(s);
  }
  return out;
}

export function OutlinePanel({ session, onDest, onUrl }: OutlinePanelProps) {
  const sources = pageSources(session);
  // The list of sources, not the page list, decides a reload.
  const sourceKey = sources.map((s) => s.id).join("\n");
  const current = useRef(sources);
  current.current = sources;
  const [groups, setGroups] = useState<Group[] | null>(null);

  useEffect(() => {
    let live = true;
    setGroups(null);
    void Promise.all(
      current.current.map(async (source) => {
        try {
          const items = (await source.pdf.getOutline()) as OutlineItem[] | null;
          return { source, items: items ?? [] };
        } catch {
          return { source, items: [] };
        }
      }),
    ).then((all) => {
      if (live) setGroups(all.filter((g) => g.items.length > 0));
    });
    return () => {
      live = false;
    };
  }, [sourceKey]);

  if (groups === null) return <div className="outline-panel text-muted">Loading…</div>;
  if (groups.length === 0) return <div className="outline-panel text-muted">This PDF has no bookmarks.</div>;
  return (
    <div className="outline-panel">
      {groups.map((g) => (
        <div key={g.source.id} className="outline-group">
          {groups.length > 1 && (
            <div className="outline-heading" title={g.source.name}>
              {g.source.name.toUpperCase()}
            </div>
          )}
          {g.items.map((item, i) => (
            <OutlineRow key={i} item={item} level={0} pick={(t) => ("dest" in t ? onDest(g.source.id, t.dest as string | unknown[]) : onUrl(t.url))} />
          ))}
        </div>
      ))}
    </div>
  );
}

type Pick = (target: { dest: unknown } | { url: string }) => void;

function OutlineRow({ item, level, pick }: { item: OutlineItem; level: number; pick: Pick }) {
  const [open, setOpen] = useState(() => initiallyOpen(item, level));
  const children = item.items ?? [];
  const target = outlineTarget(item);
  const title = item.title || "(untitled)";
  const tip = item.url ? `${title}\n${item.url}` : title;
  const style = { fontWeight: item.bold ? 700 : undefined, fontStyle: item.italic ? "italic" : undefined };
  return (
    <>
      <div className="outline-row" style={{ paddingLeft: 4 + 12 * level }}>
        {children.length > 0 ? (
          <button
            type="button"
            className="outline-toggle"
            aria-label={open ? "Collapse" : "Expand"}
            aria-expanded={open}
            onClick={() => setOpen(!open)}
          >
            <Icon name={open ? "chevron-down" : "chevron-right"} />
          </button>
        ) : (
          <span className="outline-toggle-space" />
        )}
        <button
          type="button"
          className="outline-title"
          title={tip}
          style={style}
          disabled={!target}
          onClick={() => target && pick(target)}
        >
          {title}
        </button>
      </div>
      {open && children.map((c, i) => <OutlineRow key={i} item={c} level={level + 1} pick={pick} />)}
    </>
  );
}
