import { Icon } from "./Icon";
import type { IconName } from "./icons";
import { tooltip } from "./Tooltip";

export interface IconButtonProps {
  /** The icon by name, or its code point. */
  glyph: IconName | number;
  title: string;
  onClick?: () => void;
  disabled?: boolean;
  className?: string;
}

export function IconButton({ glyph, title, onClick, disabled, className }: IconButtonProps) {
  return (
    <button
      type="button"
      className={className ? `btn secondary icon-btn ${className}` : "btn secondary icon-btn"}
      {...tooltip(title)}
      aria-label={title}
      disabled={disabled}
      onClick={onClick}
    >
      <Icon glyph={glyph} />
    </button>
  );
}
