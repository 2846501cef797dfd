// The command palette: every registered command, filtered as you type.

import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import { matchCommands, paletteCommands } from "../actions/palette";
import type { PaletteCommand } from "../actions/palette";
import { useModalLayer } from "../ui";

export function CommandPalette({ onClose }: { onClose: () => void }) {
  // On the modal stack, so the window's shortcuts are off while it is open.
  useModalLayer(onClose);
  const [commands] = useState<PaletteCommand[]>(() => paletteCommands());
  const [query, setQuery] = useState("");
  const [sel, setSel] = useState(0);
  const rows = useMemo(() => matchCommands(commands, query), [commands, query]);
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => field.current?.focus(), []);
  useLayoutEffect(() => {
    list.current?.children[sel]?.scrollIntoView?.({ block: "nearest" });
  }, [sel]);

  const run = (c: PaletteCommand) => {
    onClose();
    requestAnimationFrame(() => c.run());
  };

  return (
    <div
      className="modal-backdrop palette-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className="card surface palette" role="dialog" aria-label="Command palette">
        <input
          ref={field}
          className="text-input palette-input"
          placeholder="Type a command, tool or file…"
          spellCheck={false}
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setSel(0);
          }}
          onKeyDown={(e) => {
            e.stopPropagation();
            e.nativeEvent.stopImmediatePropagation();
            if (e.key === "ArrowDown") {
              e.preventDefault();
              setSel((s) => Math.min(rows.length - 1, s + 1));
            } else if (e.key === "ArrowUp") {
              e.preventDefault();
              setSel((s) => Math.max(0, s - 1));
            } else if (e.key === "Enter") {
              e.preventDefault();
              if (rows[sel]) run(rows[sel]);
            } else if (e.key === "Escape") {
              e.preventDefault();
              onClose();
            }
          }}
        />
        <div ref={list} className="palette-list" role="listbox">
          {rows.length === 0 && <div className="palette-empty text-muted">No matching commands.</div>}
          {rows.map((c, i) => (
            <div
              key={c.id}
              role="option"
              aria-selected={i === sel}
              className={i === sel ? "palette-row selected" : "palette-row"}
              onMouseEnter={() => setSel(i)}
              onClick={() => run(c)}
            >
              <span className="palette-label">{c.label}</span>
              <span className="palette-group">{c.group}</span>
              {c.keys && <kbd className="keycap">{c.keys}</kbd>}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
