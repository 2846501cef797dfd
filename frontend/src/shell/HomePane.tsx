// The Home page: the drop zone, the quick tools and the recent files.

import { useEffect } from "react";

import { useBusy } from "../core/docs/busy";
import { useOpenDocuments } from "../core/docs/documents";
import { useRecentFiles } from "../core/docs/recentFiles";
import { activateOnKey, Icon, tooltip } from "../ui";
import { recentSizeText, relativeTime } from "./homeText";
import { quickTools } from "../tools/toolTabs";
import type { ToolTabId } from "../tools/toolTabs";

/** The performance mark of the home screen's first frame. */
export const homeShownMark = "vno-home-shown";

export interface HomePaneProps {
  dragging: boolean;
  onOpen: () => void;
  onNew: () => void;
  onTool: (id: ToolTabId) => void;
}

export function HomePane({ dragging, onOpen, onNew, onTool }: HomePaneProps) {
  const { openPaths } = useOpenDocuments();
  const { recent, refreshRecent, forgetRecent } = useRecentFiles();
  const { busy } = useBusy();
  useEffect(() => {
    void refreshRecent();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  // The start-up's own measure: the first frame that shows the home screen.
  useEffect(() => {
    if (performance.getEntriesByName(homeShownMark).length > 0) return;
    requestAnimationFrame(() => performance.mark(homeShownMark));
  }, []);

  return (
    <div className="pane scroll home-pane">
      <div
        className={dragging ? "card drop-zone dragging" : "card drop-zone"}
        role="button"
        tabIndex={0}
        onClick={onOpen}
        onKeyDown={activateOnKey(onOpen)}
      >
        <Icon name="open-file" size={40} />
        <div className="drop-title">{dragging ? "Drop to open" : "Drop PDFs or images here"}</div>
        <div className="text-muted">or</div>
        <div className="row-gap">
          <button
            type="button"
            className="btn btn-primary"
            disabled={busy}
            onClick={(e) => {
              e.stopPropagation();
              onOpen();
            }}
          >
            {busy ? "Opening…" : "Open PDF"}
          </button>
          <button
            type="button"
            className="btn btn-secondary"
            {...tooltip("New blank PDF (Ctrl+N)")}
            onClick={(e) => {
              e.stopPropagation();
              onNew();
            }}
          >
            New blank PDF
          </button>
        </div>
      </div>

      <div className="section-title">Quick tools</div>
      <div className="quick-grid">
        {quickTools.map((t) => (
          <button key={t.id} type="button" className="card quick-card" onClick={() => onTool(t.id)}>
            <Icon name={t.icon} size={22} />
            <span className="quick-title">{t.title}</span>
            <span className="text-muted quick-sub">{t.subtitle}</span>
          </button>
        ))}
      </div>

      <div className="card recent-card">
        <div className="section-title">Recent files</div>
        {recent.length === 0 ? (
          <p className="text-muted">Files you open show up here.</p>
        ) : (
          <div className="recent-list">
            {recent.map((r) => (
              <div
                key={r.path}
                className="recent-row"
                role="button"
                tabIndex={0}
                {...tooltip(r.path)}
                onClick={() => void openPaths([r.path])}
                onKeyDown={activateOnKey(() => void openPaths([r.path]))}
              >
                <span className="pdf-badge">PDF</span>
                <span className="recent-names">
                  <span className="recent-name">{r.name}</span>
                  <span className="recent-path text-muted">{r.path}</span>
                </span>
                <span className="recent-meta text-muted">
                  {recentSizeText(r.size)} · {relativeTime(r.opened_at)}
                </span>
                <button
                  type="button"
                  className="recent-remove"
                  aria-label="Remove from recent"
                  onClick={(e) => {
                    e.stopPropagation();
                    void forgetRecent(r.path);
                  }}
                >
                  <Icon name="close" />
                </button>
              </div>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
