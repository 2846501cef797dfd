// Text boxes: drawn with the lines of the shared layout (never the
// browser's), styled by every font and text box field, edited in place.
import { fontById } from "../../../core/renderer/fonts";
import { textBoxDefaults, textBoxLayoutInput } from "../../../model/layout";
import { resizeObject } from "../../../model/objectGestures";
import type { TextObject } from "../../../model/records";
import { fitTextBoxHeight, fontWeightStyle, measureTextBox, textBoxMetrics, useFontMetricsVersion } from "../textBoxes";
import { boxKind, has, withOpacity } from "./objectKind";
import { Svg } from "./svg";

export function TextObjectView({ o }: { o: TextObject }) {
  // Drawn again when a font's metrics arrive, so the lines break by the real face.
  useFontMetricsVersion();
  const input = textBoxLayoutInput(o);
  const metrics = textBoxMetrics(o);
  const layout = measureTextBox(o);
  const s = input.borderWidth;
  const { fontWeight, fontStyle } = fontWeightStyle(o);
  const bars: JSX.Element[] = [];
  if (o.underline || o.strike) {
    const t = Math.max(0.4, metrics.underlineThickness * o.fontSize);
    layout.lines.forEach((line, i) => {
      if (line.text === "") return;
      // Letter spacing trails the last glyph too; the bar stops at the glyph.
      const width = Math.max(0, line.width - Math.max(0, input.letterSpacing));
      if (o.underline) {
        const y = line.baseline + metrics.underlineOffset * o.fontSize - t / 2;
        bars.push(<rect key={`u${i}`} x={line.x} y={y} width={width} height={t} fill={o.color} />);
      }
      if (o.strike) {
        const y = line.baseline - metrics.xHeight * o.fontSize * 0.5 - t / 2;
        bars.push(<rect key={`s${i}`} x={line.x} y={y} width={width} height={t} fill={o.color} />);
      }
    });
  }
  return (
    <Svg o={o} className="ov-textsvg">
      {o.bg && <rect x={0} y={0} width={o.width} height={o.height} fill={o.bg} />}
      {o.border && s > 0 && (
        <rect
          x={s / 2}
          y={s / 2}
          width={Math.max(0, o.width - s)}
          height={Math.max(0, o.height - s)}
          fill="none"
          stroke={o.border}
          strokeWidth={s}
        />
      )}
      <g
        fill={o.color}
        fontFamily={fontById(o.fontFamily).css}
        fontWeight={fontWeight}
        fontStyle={fontStyle}
        fontSize={o.fontSize}
        letterSpacing={input.letterSpacing}
        style={{ fontKerning: "none", fontSynthesis: "none", whiteSpace: "pre" }}
      >
        {layout.lines.map((line, i) =>
          line.text === "" ? null : (
            <text key={i} x={line.x} y={line.baseline}>
              {line.text}
            </text>
          ),
        )}
      </g>
      {bars}
    </Svg>
  );
}

export const textKind = boxKind<TextObject>({
  draw: (o) => <TextObjectView o={o} />,
  restyle(object, patch) {
    const o = withOpacity(object, patch);
    if (has(patch, "fontFamily")) o.fontFamily = patch.fontFamily;
    if (has(patch, "fontSize")) o.fontSize = patch.fontSize;
    if (has(patch, "color")) o.color = patch.color;
    if (has(patch, "bold")) o.bold = patch.bold;
    if (has(patch, "italic")) o.italic = patch.italic;
    if (has(patch, "align")) o.align = patch.align;
    if (has(patch, "underline")) o.underline = patch.underline;
    if (has(patch, "strike")) o.strike = patch.strike;
    if (has(patch, "lineHeight")) o.lineHeight = patch.lineHeight;
    if (has(patch, "letterSpacing")) o.letterSpacing = patch.letterSpacing;
    // A colour field of a text box may be null: "no background" is a value.
    if (patch.textBg !== undefined) o.bg = patch.textBg;
    if (patch.textBorder !== undefined) o.border = patch.textBorder;
    if (has(patch, "textBorderWidth")) o.borderWidth = patch.textBorderWidth;
    if (has(patch, "textPadding")) o.padding = patch.textPadding;
    return fitTextBoxHeight(o);
  },
  panelValues: (o) => ({
    color: o.color,
    opacity: o.opacity,
    fontFamily: o.fontFamily,
    fontSize: o.fontSize,
    bold: o.bold,
    italic: o.italic,
    align: o.align,
    underline: o.underline ?? false,
    strike: o.strike ?? false,
    lineHeight: o.lineHeight ?? textBoxDefaults.lineHeight,
    letterSpacing: o.letterSpacing ?? 0,
    textBg: o.bg ?? null,
    textBorder: o.border ?? null,
    textBorderWidth: o.borderWidth ?? 1,
    textPadding: o.padding ?? textBoxDefaults.padding,
  }),
  rows: ["text", "color", "opacity", "rotation"],
  // The width changes; the height follows the text.
  resize: (o, handle, dx, dy, R) => fitTextBoxHeight(resizeObject(o, handle, dx, dy, R, false)),
  opens: "edit",
});
