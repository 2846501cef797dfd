import { Icon } from "./Icon";
import type { IconName } from "./icons";
import { tooltip } from "./Tooltip";

export interface IconButtonProps {
  icon: IconName;
  title: string;
  onClick?: () => void;
  disabled?: boolean;
  className?: string;
}

export function IconButton({ icon, title, onClick, disabled, className }: IconButtonProps) {
  return (
    <button
      type="button"
      className={className ? `btn secondary icon-btn ${className}` : "btn secondary icon-btn"}
      {...tooltip(title)}
      aria-label={title}
      disabled={disabled}
      onClick={onClick}
    >
      <Icon name={icon} />
    </button>
  );
}
