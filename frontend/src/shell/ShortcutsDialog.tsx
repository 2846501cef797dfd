// The list of keyboard shortcuts.

import { useEffect } from "react";

import { useModalLayer } from "../ui";
import { shortcutGroups } from "./shortcuts";

export function ShortcutsDialog({ onClose }: { onClose: () => void }) {
  // On the modal stack, so the window's shortcuts are off while it is open.
  useModalLayer(onClose);
  useEffect(() => {
    // Caught before any other key handler, so F1 here closes instead of reopening.
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" || e.key === "F1") {
        e.preventDefault();
        e.stopImmediatePropagation();
        onClose();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onClose]);
  return (
    <div
      className="modal-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="card surface shortcuts-card" role="dialog" aria-label="Keyboard shortcuts">
        <h2 className="modal-title">Keyboard shortcuts</h2>
        <div className="shortcuts-grid">
          {shortcutGroups().map((g) => (
            <section key={g.group}>
              <div className="section-title">{g.group}</div>
              {g.rows.map((r) => (
                <div key={r.keys} className="shortcut-row">
                  <kbd className="keycap">{r.keys}</kbd>
                  <span>{r.description}</span>
                </div>
              ))}
            </section>
          ))}
        </div>
        <div className="modal-actions">
          <button type="button" className="btn btn-secondary" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
