import { Icon } from "./Icon";

export interface IconButtonProps {
  glyph: number | string;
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
      title={title}
      aria-label={title}
      disabled={disabled}
      onClick={onClick}
    >
      <Icon glyph={glyph} />
    </button>
  );
}
