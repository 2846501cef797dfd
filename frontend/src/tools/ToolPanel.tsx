// The card every tool panel is laid out in.

import type { ReactNode } from "react";

import { ActionRow } from "../ui";
import type { DialogButton } from "../ui";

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

export interface ToolFooterProps {
  hint?: ReactNode;
  /** Stops the running job; shown while there is one. */
  cancel?: () => void;
  primary?: DialogButton;
  children?: ReactNode;
}

/** The footer: a muted hint on the left, the buttons on the right in the dialogs' order. */
export function ToolFooter({ hint, cancel, primary, children }: ToolFooterProps) {
  return (
    <div className="tool-footer">
      <div className="tool-copy text-muted tool-hint">{hint}</div>
      <div className="row-gap">
        <ActionRow cancel={cancel} primary={primary}>
          {children}
        </ActionRow>
      </div>
    </div>
  );
}
