// The floating toolbar of one selected text box, also while it is typed in:
// font, size, the four styles, colours, alignment and matching the page's
// own text. Every press on it keeps the focus where it is.
import { useEffect, useLayoutEffect, useRef, useState } from "react";

import { fontById, hasBoldFace, hasItalicFace } from "../../core/renderer/fonts";
import type { TextAlign, TextObject } from "../../model/records";
import { Icon } from "../../ui";
import { ColorButton, FontPicker, FontSizePicker, keepFocus, stopEvent } from "./Pickers";
import type { StylePatch } from "./toolStyle";

export interface TextToolbarProps {
  o: TextObject;
  left: number;
  top: number;
  below: boolean;
  /** The page's shown width: the page clips the toolbar, so it wraps onto more rows inside it. */
  maxWidth?: number;
  /** Told the toolbar's drawn size whenever it changes, so it can be placed wholly on the page. */
  onSize?: (size: { width: number; height: number }) => void;
  onStyle: (patch: StylePatch) => void;
  onMatch: () => Promise<boolean>;
}

const nextAlign: Record<TextAlign, TextAlign> = { left: "center", center: "right", right: "left" };
const alignIcon = { left: "align-left", center: "align-center", right: "align-right" } as const;

// How long "No text nearby" stays before the button is ready again.
const noMatchMs = 1600;

export function TextToolbar({ o, left, top, below, maxWidth, onSize, onStyle, onMatch }: TextToolbarProps) {
  const entry = fontById(o.fontFamily);
  const [match, setMatch] = useState<"idle" | "busy" | "none">("idle");
  const mounted = useRef(true);
  const bar = useRef<HTMLDivElement>(null);
  const told = useRef({ width: 0, height: 0 });
  // Measured after every render, before it is painted: a longer font name or "No text nearby" widens it.
  useLayoutEffect(() => {
    const el = bar.current;
    if (!el || !onSize) return;
    const size = { width: el.offsetWidth, height: el.offsetHeight };
    if (size.width === told.current.width && size.height === told.current.height) return;
    told.current = size;
    onSize(size);
  });
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const runMatch = async () => {
    setMatch("busy");
    const found = await onMatch().catch(() => false);
    if (!mounted.current) return;
    if (found) {
      setMatch("idle");
      return;
    }
    setMatch("none");
    setTimeout(() => mounted.current && setMatch("idle"), noMatchMs);
  };

  const toggle = (label: string, title: string, on: boolean, patch: StylePatch, disabled = false) => (
    <button
      type="button"
      className={on ? "tc-btn on" : "tc-btn"}
      title={title}
      aria-label={title}
      aria-pressed={on}
      disabled={disabled}
      {...keepFocus}
      onClick={() => onStyle(patch)}
    >
      {label}
    </button>
  );

  return (
    <div
      ref={bar}
      className={below ? "text-toolbar below" : "text-toolbar"}
      style={{ left, top, maxWidth }}
      onPointerDown={stopEvent}
      onMouseDown={stopEvent}
      onDoubleClick={(e) => e.stopPropagation()}
    >
      <FontPicker value={o.fontFamily} bold={o.bold} italic={o.italic} onChange={(fontFamily) => onStyle({ fontFamily })} />
      <FontSizePicker value={o.fontSize} onChange={(fontSize) => onStyle({ fontSize })} />
      <span className="tc-sep" />
      {toggle("B", "Bold (Ctrl+B)", o.bold, { bold: !o.bold }, !hasBoldFace(entry))}
      {toggle("I", "Italic (Ctrl+I)", o.italic, { italic: !o.italic }, !hasItalicFace(entry))}
      {toggle("U", "Underline (Ctrl+U)", o.underline, { underline: !o.underline })}
      {toggle("S", "Strikethrough", o.strike, { strike: !o.strike })}
      <span className="tc-sep" />
      <ColorButton value={o.color} title="Text color" onChange={(color) => color !== null && onStyle({ color })}>
        A
      </ColorButton>
      <ColorButton value={o.bg ?? null} title="Fill" allowNone onChange={(textBg) => onStyle({ textBg })}>
        <Icon name="fill" />
      </ColorButton>
      <button
        type="button"
        className="tc-btn"
        title={`Align ${o.align} (click to change)`}
        aria-label={`Align ${o.align} (click to change)`}
        {...keepFocus}
        onClick={() => onStyle({ align: nextAlign[o.align] })}
      >
        <Icon name={alignIcon[o.align]} />
      </button>
      <span className="tc-sep" />
      <button
        type="button"
        className={match === "none" ? "tc-btn tc-match none" : "tc-btn tc-match"}
        title="Match the size, color and style of the nearest text in the PDF"
        disabled={match === "busy"}
        {...keepFocus}
        onClick={() => void runMatch()}
      >
        {match === "none" ? "No text nearby" : "Match"}
      </button>
    </div>
  );
}
