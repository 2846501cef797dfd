export interface ProgressBarProps {
  /** 0 to 1, or null while the amount is unknown. */
  value: number | null;
  label?: string;
}

export function progressPercent(value: number): number {
  const clamped = Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
  return Math.round(clamped * 100);
}

export function ProgressBar({ value, label }: ProgressBarProps) {
  const indeterminate = value === null;
  const percent = indeterminate ? undefined : progressPercent(value);
  return (
    <div className="progress-row">
      <div
        className={indeterminate ? "progress indeterminate" : "progress"}
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
        aria-label={label}
      >
        <div className="progress-fill" style={indeterminate ? undefined : { width: `${percent}%` }} />
      </div>
      {label && <span className="progress-label">{label}</span>}
    </div>
  );
}
