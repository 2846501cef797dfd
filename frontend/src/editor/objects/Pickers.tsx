// The small pickers every styling surface shares: colours (with the recent
// list), fonts and font sizes, and the popover they open in. A press on any
// of their buttons changes no focus, so a text box being typed keeps it.
import { useEffect, useRef, useState } from "react";
import type { ReactNode, SyntheticEvent } from "react";

import { fontById, fontCatalogue, fontGroups } from "../../core/renderer/fonts";
import { Icon } from "../../ui";
import { fontSizeSteps, stepFontSize } from "./editorTools";
import { pushRecentColor, useRecentColors } from "./recentColors";
import { loadFontMetrics } from "./textBoxes";

export const defaultSwatches: readonly string[] = [
  "#111111",
  "#ffffff",
  "#e53935",
  "#fb8c00",
  "#fdd835",
  "#43a047",
  "#1e88e5",
  "#8e24aa",
];

/** Cancels a press's default (no focus moves) and keeps it from the page beneath. */
export function stopEvent(e: SyntheticEvent | Event): void {
  e.preventDefault();
  e.stopPropagation();
}

// Both: a cancelled pointer-down alone still lets the mouse-down move the focus.
export const keepFocus = { onPointerDown: stopEvent, onMouseDown: stopEvent };

export function usePopover() {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (ref.current && e.target instanceof Node && ref.current.contains(e.target)) return;
      setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [open]);
  return { open, setOpen, ref };
}

// ---- colours ---------------------------------------------------------------------------

export interface ColorPickerProps {
  value: string | null;
  onChange: (color: string | null) => void;
  swatches?: readonly string[];
  allowNone?: boolean;
}

export function ColorPicker({ value, onChange, swatches = defaultSwatches, allowNone }: ColorPickerProps) {
  const recent = useRecentColors();
  const current = value?.toLowerCase() ?? null;
  const choose = (color: string | null) => {
    if (color !== null) pushRecentColor(color);
    onChange(color);
  };
  const swatch = (color: string, label: string, small = false) => (
    <button
      key={`${small ? "r" : "s"}${color}`}
      type="button"
      className={["tc-swatch", small ? "small" : "", current === color ? "on" : ""].filter(Boolean).join(" ")}
      style={{ background: color }}
      title={label}
      aria-label={label}
      {...keepFocus}
      onClick={() => choose(color)}
    />
  );
  return (
    <div className="tc-colors">
      <div className="tc-row">
        {allowNone && (
          <button
            type="button"
            className={value === null ? "tc-swatch none on" : "tc-swatch none"}
            title="None"
            aria-label="None"
            {...keepFocus}
            onClick={() => choose(null)}
          />
        )}
        {swatches.map((c) => swatch(c, c))}
        <label className="tc-swatch custom" title="Custom color" style={{ background: value ?? "#ffffff" }}>
          <input
            type="color"
            value={value ?? "#ffffff"}
            onChange={(e) => onChange(e.target.value)}
            onBlur={(e) => pushRecentColor(e.target.value)}
          />
        </label>
      </div>
      {recent.length > 0 && (
        <div className="tc-row tc-recent" title="Recent colors">
          {recent.map((c) => swatch(c, `Recent ${c}`, true))}
        </div>
      )}
    </div>
  );
}

export interface ColorButtonProps {
  value: string | null;
  onChange: (color: string | null) => void;
  title: string;
  allowNone?: boolean;
  children: ReactNode;
}

export function ColorButton({ value, onChange, title, allowNone, children }: ColorButtonProps) {
  const pop = usePopover();
  return (
    <div className="tc-pop-wrap" ref={pop.ref}>
      <button type="button" className="tc-btn tc-color" title={title} aria-label={title} {...keepFocus} onClick={() => pop.setOpen(!pop.open)}>
        <span className="tc-face">{children}</span>
        <span className={value === null ? "tc-bar none" : "tc-bar"} style={value === null ? undefined : { background: value }} />
      </button>
      {pop.open && (
        // Only the propagation stops here: the native colour input needs its press.
        <div className="tc-popover" onPointerDown={(e) => e.stopPropagation()}>
          <ColorPicker value={value} onChange={onChange} allowNone={allowNone} />
        </div>
      )}
    </div>
  );
}

// ---- fonts -----------------------------------------------------------------------------

export interface FontPickerProps {
  value: string;
  bold: boolean;
  italic: boolean;
  onChange: (fontFamily: string) => void;
  wide?: boolean;
}

export function FontPicker({ value, bold, italic, onChange, wide }: FontPickerProps) {
  const pop = usePopover();
  const entry = fontById(value);
  const toggle = () => {
    if (!pop.open) {
      // Each entry shows in its own face; start them all coming.
      for (const f of fontCatalogue) if (!f.std) loadFontMetrics(f.id, false, false).catch(() => {});
    }
    pop.setOpen(!pop.open);
  };
  const choose = (id: string) => {
    pop.setOpen(false);
    // The face's metrics come first, so no box is laid out in a stand-in face.
    void loadFontMetrics(id, bold, italic)
      .catch(() => undefined)
      .then(() => onChange(id));
  };
  return (
    <div className={wide ? "font-picker wide" : "font-picker"} ref={pop.ref}>
      <button
        type="button"
        className="btn btn-small btn-secondary font-button"
        title="Font"
        style={{ fontFamily: entry.css }}
        {...keepFocus}
        onClick={toggle}
      >
        {entry.label} <Icon name="chevron-down" />
      </button>
      {pop.open && (
        <div className="font-list" role="listbox" aria-label="Fonts">
          {fontGroups.map((g) => {
            const members = fontCatalogue.filter((f) => f.group === g.id);
            if (members.length === 0) return null;
            return (
              <div key={g.id} role="group" aria-label={g.label}>
                <div className="font-list-group">{g.label}</div>
                {members.map((f) => (
                  <button
                    key={f.id}
                    type="button"
                    role="option"
                    aria-selected={f.id === entry.id}
                    className={f.id === entry.id ? "font-list-item on" : "font-list-item"}
                    data-font={f.id}
                    style={{ fontFamily: f.css }}
                    {...keepFocus}
                    onClick={() => choose(f.id)}
                  >
                    {f.label}
                  </button>
                ))}
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}

export interface FontSizePickerProps {
  value: number;
  onChange: (size: number) => void;
}

export function FontSizePicker({ value, onChange }: FontSizePickerProps) {
  const pop = usePopover();
  return (
    <div className="size-picker" ref={pop.ref}>
      <button type="button" className="btn btn-small btn-secondary" title="Smaller" aria-label="Smaller" {...keepFocus} onClick={() => onChange(stepFontSize(value, -1))}>
        {"\u2212"}
      </button>
      <button
        type="button"
        className="btn btn-small btn-secondary font-size-value"
        title="Font size"
        data-testid="font-size"
        {...keepFocus}
        onClick={() => pop.setOpen(!pop.open)}
      >
        {Math.round(value * 10) / 10}
      </button>
      <button type="button" className="btn btn-small btn-secondary" title="Larger" aria-label="Larger" {...keepFocus} onClick={() => onChange(stepFontSize(value, 1))}>
        +
      </button>
      {pop.open && (
        <div className="size-list" role="listbox" aria-label="Font sizes">
          {fontSizeSteps.map((s) => {
            const on = Math.abs(s - value) < 0.01;
            return (
              <button
                key={s}
                type="button"
                role="option"
                aria-selected={on}
                className={on ? "size-list-item on" : "size-list-item"}
                {...keepFocus}
                onClick={() => {
                  pop.setOpen(false);
                  onChange(s);
                }}
              >
                {s}
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
