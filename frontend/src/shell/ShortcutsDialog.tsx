// The list of keyboard shortcuts.

import { useEffect } from "react";

import { Modal } from "../ui";
import { shortcutGroups } from "./shortcuts";

export function ShortcutsDialog({ onClose }: { onClose: () => void }) {
  useEffect(() => {
    // Caught before any other key handler, so F1 here closes instead of reopening.
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "F1") {
        e.preventDefault();
        e.stopImmediatePropagation();
        onClose();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onClose]);
  return (
    <Modal title="Keyboard shortcuts" cardClass="shortcuts-card" onCancel={onClose} cancel={{ label: "Close", onClick: onClose }}>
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
    </Modal>
  );
}
