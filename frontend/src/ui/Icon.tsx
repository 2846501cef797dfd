import type { CSSProperties } from "react";
import { glyphCode, icons } from "./icons";

export interface IconProps {
  /** The glyph's code point (0xE73E) or its character ("\uE73E"). */
  glyph: number | string;
  size?: number | string;
  className?: string;
  style?: CSSProperties;
}

// Decorative: the control that shows an icon carries the accessible name.
export function Icon({ glyph, size = "1em", className, style }: IconProps) {
  const code = glyphCode(glyph);
  const shape = icons[code];
  return (
    <svg
      className={className ? `icon ${className}` : "icon"}
      data-glyph={code.toString(16).toUpperCase()}
      viewBox="0 0 16 16"
      width={size}
      height={size}
      aria-hidden="true"
      focusable="false"
      style={style}
      fill="none"
      stroke="currentColor"
      strokeWidth={1.4}
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      {shape && <path d={shape.d} />}
      {shape?.fill && <path d={shape.fill} fill="currentColor" stroke="none" />}
    </svg>
  );
}
