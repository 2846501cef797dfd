import type { CSSProperties } from "react";
import { glyphCode, icons, type IconName } from "./icons";

export interface IconProps {
  /** The icon by name ("check"): what components use. */
  name?: IconName;
  /** Or the glyph's code point (0xE73E) or its character ("\uE73E"). */
  glyph?: number | string;
  size?: number | string;
  className?: string;
  style?: CSSProperties;
}

// Decorative: the control that shows an icon carries the accessible name.
export function Icon({ name, glyph, size = "1em", className, style }: IconProps) {
  const code = glyphCode(name ?? glyph ?? 0);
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
