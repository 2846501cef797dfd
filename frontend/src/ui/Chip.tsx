import type { ReactNode } from "react";

import { tooltip } from "./Tooltip";

export interface ChipProps {
  on: boolean;
  onClick: () => void;
  title?: string;
  children?: ReactNode;
}

export function Chip({ on, onClick, title, children }: ChipProps) {
  return (
    // A short face ("Aa") with its meaning in the tip: the tip's words name the button.
    <button
      type="button"
      className={on ? "chip on" : "chip"}
      aria-pressed={on}
      aria-label={title}
      {...(title ? tooltip(title) : {})}
      onClick={onClick}
    >
      {children}
    </button>
  );
}
