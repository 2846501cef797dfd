export interface SliderProps {
  value: number;
  min: number;
  max: number;
  step: number;
  onChange: (value: number) => void;
  format?: (value: number) => string;
  /** Accessible name of the range input. */
  label?: string;
}

export function Slider({ value, min, max, step, onChange, format, label }: SliderProps) {
  return (
    <span className="slider">
      <input
        type="range"
        className="range"
        min={min}
        max={max}
        step={step}
        value={value}
        aria-label={label}
        onChange={(e) => onChange(Number(e.currentTarget.value))}
      />
      <span className="range-value">{format ? format(value) : String(value)}</span>
    </span>
  );
}
