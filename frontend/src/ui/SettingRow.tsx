import type { ReactNode } from "react";

export interface SettingRowProps {
  label: ReactNode;
  hint?: ReactNode;
  children?: ReactNode;
}

export function SettingRow({ label, hint, children }: SettingRowProps) {
  return (
    <div className="setting-row">
      <div className="setting-text">
        <div className="setting-label">{label}</div>
        {hint !== undefined && hint !== null && <div className="setting-hint">{hint}</div>}
      </div>
      <div className="setting-controls">{children}</div>
    </div>
  );
}
