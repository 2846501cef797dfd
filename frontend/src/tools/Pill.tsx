import type { ReactNode } from "react";

export type PillTone = "success" | "warning" | "danger" | "muted";

export interface PillProps {
  tone: PillTone;
  children: ReactNode;
  title?: string;
}

export function Pill({ tone, children, title }: PillProps) {
  const tip = title ?? (typeof children === "string" || typeof children === "number" ? String(children) : undefined);
  return (
    <span className={`pill pill-${tone}`} title={tip}>
      <span className={`dot-${tone}`} />
      {children}
    </span>
  );
}
