// The card every tool panel is laid out in.

import type { ReactNode } from "react";

export interface ToolPanelProps {
  title: string;
  description?: string;
  children: ReactNode;
}

export function ToolPanel({ title, description, children }: ToolPanelProps) {
  return (
    <section className="card tool-panel" aria-label={title}>
      <div className="section-title">{title}</div>
      {description && <div className="tool-copy text-muted">{description}</div>}
      {children}
    </section>
  );
}

/** The footer: a muted hint on the left, the buttons on the right. */
export function ToolFooter({ hint, children }: { hint?: ReactNode; children: ReactNode }) {
  return (
    <div className="tool-footer">
      <div className="tool-copy text-muted tool-hint">{hint}</div>
      <div className="row-gap">{children}</div>
    </div>
  );
}
