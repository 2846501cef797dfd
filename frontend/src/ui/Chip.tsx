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
    <button type="button" className={on ? "chip on" : "chip"} aria-pressed={on} {...(title ? tooltip(title) : {})} onClick={onClick}>
      {children}
    </button>
  );
}
