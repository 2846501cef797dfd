// The stamp chooser of the Stamp tool: the built-in stamps, today's date,
// the author's initials and the user's own stamps.

import { useState } from "react";

import { ColorPicker } from "../objects/Pickers";
import {
  builtInStamps,
  customStampColors,
  dateStamp,
  initialsStamp,
  loadCustomStamps,
  maxStampLength,
  sameStamp,
  saveCustomStamps,
  withCustomStamp,
} from "./stampSet";
import { fillDateTime, loadAuthorName, type StampStyle } from "../objects/toolStyle";

export interface StampChipProps {
  s: StampStyle;
  on: boolean;
  onClick: () => void;
  onRemove?: () => void;
}

export function StampChip({ s, on, onClick, onRemove }: StampChipProps) {
  const face = s.label === dateStamp.label ? fillDateTime("{date}") : s.label;
  const sub = s.sub ? fillDateTime(s.sub) : "";
  const tip = sub ? `${s.label} · ${sub}` : s.label;
  return (
    <span className="stamp-chip-wrap">
      <button
        type="button"
        className={on ? "stamp-chip on" : "stamp-chip"}
        style={{ color: s.color, borderColor: s.color }}
        title={tip}
        aria-pressed={on}
        onClick={onClick}
      >
        <span className="stamp-label">{face}</span>
        {sub && <span className="stamp-sub">{sub}</span>}
      </button>
      {onRemove && (
        <button type="button" className="stamp-remove" aria-label="Remove stamp" title="Remove stamp" onClick={onRemove}>
          ×
        </button>
      )}
    </span>
  );
}

export interface StampPickerProps {
  value: StampStyle;
  onPick: (stamp: StampStyle) => void;
}

export function StampPicker({ value, onPick }: StampPickerProps) {
  const [custom, setCustom] = useState(loadCustomStamps);
  const [text, setText] = useState("");
  const [color, setColor] = useState("#6a1b9a");
  const initials = initialsStamp(loadAuthorName());
  const offered = [...builtInStamps, dateStamp, ...(initials ? [initials] : [])];

  // The date stamp takes today's date as it is chosen, so it keeps that day.
  const pick = (s: StampStyle) => onPick(sameStamp(s, dateStamp) ? { ...s, label: fillDateTime("{date}") } : s);
  const keep = (list: StampStyle[]) => {
    setCustom(list);
    saveCustomStamps(list);
  };
  const save = () => {
    const added = withCustomStamp(custom, text, color);
    if (!added) return;
    keep(added.list);
    setText("");
    onPick(added.stamp);
  };

  return (
    <div className="stamp-picker">
      <div className="panel-note">Click the page to place</div>
      <div className="stamp-grid">
        {offered.map((s) => (
          <StampChip key={`${s.label}|${s.sub ?? ""}|${s.color}`} s={s} on={sameStamp(s, value)} onClick={() => pick(s)} />
        ))}
      </div>
      <div className="panel-heading">Custom stamps</div>
      {custom.length > 0 && (
        <div className="stamp-grid">
          {custom.map((s, i) => (
            <StampChip
              key={`${s.label}|${s.sub ?? ""}|${s.color}`}
              s={s}
              on={sameStamp(s, value)}
              onClick={() => pick(s)}
              onRemove={() => keep(custom.filter((_, j) => j !== i))}
            />
          ))}
        </div>
      )}
      <input
        className="text-input"
        value={text}
        maxLength={maxStampLength}
        placeholder="Stamp text, e.g. REVIEWED"
        aria-label="Custom stamp text"
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") save();
        }}
      />
      <ColorPicker value={color} swatches={customStampColors} onChange={(c) => c !== null && setColor(c)} />
      <button type="button" className="btn btn-small btn-secondary" disabled={text.trim() === ""} onClick={save}>
        Save custom stamp
      </button>
    </div>
  );
}
