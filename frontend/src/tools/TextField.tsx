// The panels' one-line fields: labelled for assistive tools (and tests) by
// their label, masked when they hold a password.

import { SettingRow } from "../ui";

export interface TextFieldProps {
  label: string;
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  disabled?: boolean;
  masked?: boolean;
  className?: string;
}

export function TextField({ label, value, onChange, placeholder, disabled, masked, className }: TextFieldProps) {
  return (
    <input
      type={masked ? "password" : "text"}
      className={className ? `text-input ${className}` : "text-input"}
      aria-label={label}
      placeholder={placeholder}
      value={value}
      disabled={disabled}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}

/** "Pages": blank for all, or ranges such as 1-3,5. */
export function PagesRow({ value, onChange, disabled }: { value: string; onChange: (v: string) => void; disabled?: boolean }) {
  return (
    <SettingRow label="Pages" hint="Blank = all pages, or e.g. 1-3,5">
      <TextField label="Pages" placeholder="All pages" className="range-input" value={value} disabled={disabled} onChange={onChange} />
    </SettingRow>
  );
}
