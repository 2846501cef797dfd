// The editor page: the document tabs, and the workspace of the active document.

import { useEffect, useLayoutEffect, useRef, useState } from "react";

import { useOpenDocuments } from "../../core/docs/documents";
import { markOpen } from "../../core/openMarks";
import type { Doc } from "../../model/model";
import { Icon, tooltip } from "../../ui";
import { EditorRoot } from "./EditorWorkspace";
import { hiddenEnds, revealOffset, wheelShift } from "./tabStrip";

export interface EditorPaneProps {
  onOpen: () => void;
  onNew: () => void;
}

export function EditorPane({ onOpen, onNew }: EditorPaneProps) {
  const { docs, active, setActive, requestClose } = useOpenDocuments();
  useLayoutEffect(() => {
    if (active) markOpen("editor committed");
  }, [active]);
  return (
    <div className="editor-pane">
      <div className="doc-tab-bar">
        <DocTabs
          docs={docs}
          activeId={active?.id ?? null}
          setActive={setActive}
          requestClose={requestClose}
        />
        <button type="button" className="doc-tab-add" {...tooltip("Open PDF")} aria-label="Open PDF" onClick={onOpen}>
          <Icon name="add" />
        </button>
      </div>
      {active ? (
        <EditorRoot key={active.id} session={active} />
      ) : (
        <div className="editor-empty">
          <div className="section-title">NO DOCUMENT OPEN</div>
          <p className="text-muted">Open a PDF or drop one anywhere on the window.</p>
          <div className="row-gap">
            <button type="button" className="btn btn-primary" onClick={onOpen}>
              Open PDF
            </button>
            <button type="button" className="btn btn-secondary" {...tooltip("New blank PDF (Ctrl+N)")} onClick={onNew}>
              New blank PDF
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

interface DocTabsProps {
  docs: readonly Doc[];
  activeId: string | null;
  setActive: (id: string) => void;
  requestClose: (id: string) => void;
}

// The strip never shows a scrollbar: one laid over the tab labels took the
// clicks meant for them. It scrolls with the wheel instead, follows the
// active tab, and fades at an end that has more tabs beyond it.
function DocTabs({ docs, activeId, setActive, requestClose }: DocTabsProps) {
  const strip = useRef<HTMLDivElement>(null);
  const [ends, setEnds] = useState({ left: false, right: false });
  const updateEnds = () => {
    const el = strip.current;
    if (!el) return;
    const next = hiddenEnds(el.scrollLeft, el.clientWidth, el.scrollWidth);
    setEnds((e) => (e.left === next.left && e.right === next.right ? e : next));
  };

  useLayoutEffect(() => {
    const el = strip.current;
    const tab = activeId ? el?.querySelector<HTMLElement>(`[data-doc-id="${CSS.escape(activeId)}"]`) : null;
    if (el && tab) el.scrollLeft = revealOffset(el.scrollLeft, el.clientWidth, tab.offsetLeft, tab.offsetWidth, 24);
    updateEnds();
  }, [activeId, docs.length]);

  useEffect(() => {
    const el = strip.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (e.ctrlKey || el.scrollWidth <= el.clientWidth) return;
      e.preventDefault();
      el.scrollLeft += wheelShift(e.deltaX, e.deltaY, e.deltaMode, el.clientWidth);
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(updateEnds);
    ro?.observe(el);
    return () => {
      el.removeEventListener("wheel", onWheel);
      ro?.disconnect();
    };
  }, []);

  const cls = ["doc-tabs"];
  if (ends.left) cls.push("more-left");
  if (ends.right) cls.push("more-right");
  return (
    <div ref={strip} className={cls.join(" ")} role="tablist" onScroll={updateEnds}>
      {docs.map((d) => (
        <div
          key={d.id}
          role="tab"
          aria-selected={d.id === activeId}
          data-doc-id={d.id}
          className={d.id === activeId ? "doc-tab active" : "doc-tab"}
          {...tooltip(d.dirty ? `${d.path ?? d.title} (unsaved changes)` : (d.path ?? d.title))}
          onClick={() => setActive(d.id)}
          onMouseDown={(e) => {
            if (e.button === 1) {
              e.preventDefault();
              requestClose(d.id);
            }
          }}
        >
          {d.dirty && <span className="dirty-dot" aria-label="Unsaved changes" />}
          <span className="doc-tab-title">{d.title}</span>
          <button
            type="button"
            className="doc-tab-close"
            aria-label={`Close ${d.title}`}
            onClick={(e) => {
              e.stopPropagation();
              requestClose(d.id);
            }}
          >
            <Icon name="close" />
          </button>
        </div>
      ))}
    </div>
  );
}
