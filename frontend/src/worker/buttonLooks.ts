// Appearances of checkboxes and radio buttons whose state changed. A state
// the file draws itself keeps its drawing; a state it doesn't draw is made
// from the widget's own appearance characteristics, as readers draw it:
// background, border (colour, width, dashes) and the caption glyph in
// ZapfDingbats, the whole turned by /MK /R.
import { PDFDict, PDFDocument, PDFFont, PDFName, PDFObject, PDFStream, StandardFonts } from "pdf-lib";

import { arrayOf, dictOf, nameOf, numberOf, numbersOf, resolve, textOf } from "./pdfObjects";

type Kind = "check" | "radio";

// The glyphs readers draw when /MK gives no caption: a tick, a bullet.
const defaultCaption: Record<Kind, string> = { check: "4", radio: "l" };

function allNumbers(ctx: PDFDocument["context"], value: PDFObject | undefined): number[] | null {
  const arr = arrayOf(ctx, value);
  if (!arr) return null;
  const out: number[] = [];
  for (let i = 0; i < arr.size(); i++) {
    const n = numberOf(ctx, arr.get(i));
    if (n === undefined) return null;
    out.push(n);
  }
  return out;
}

function colorOps(ctx: PDFDocument["context"], value: PDFObject | undefined, stroke: boolean): string | null {
  const parts = allNumbers(ctx, value);
  if (!parts || parts.length === 0) return null;
  const op = parts.length === 1 ? "g" : parts.length === 3 ? "rg" : parts.length === 4 ? "k" : null;
  if (!op) return null;
  return `${parts.map((n) => +n.toFixed(4)).join(" ")} ${stroke ? op.toUpperCase() : op}`;
}

// The fill colour of the default appearance's text: its last colour operator.
function textColor(da: string | undefined): string {
  const found = [...(da ?? "").matchAll(/((?:-?[\d.]+\s+){1,4})(g|rg|k)\b/g)].pop();
  return found ? `${found[1]!.trim()} ${found[2]}` : "0 g";
}

function fontSize(da: string | undefined): number {
  const size = Number(/([\d.]+)\s+Tf/.exec(da ?? "")?.[1]);
  return Number.isFinite(size) ? size : 0;
}

interface Look {
  width: number;
  height: number;
  rotation: number;
  background: string | null;
  border: string | null;
  borderWidth: number;
  dash: number[] | null;
  caption: string;
  color: string;
  size: number;
}

function lookOf(doc: PDFDocument, widget: PDFDict, kind: Kind, da: string | undefined): Look | null {
  const ctx = doc.context;
  const rect = numbersOf(ctx, widget.get(PDFName.of("Rect")), 4);
  if (!rect) return null;
  const mk = dictOf(ctx, widget.get(PDFName.of("MK")));
  const bs = dictOf(ctx, widget.get(PDFName.of("BS")));
  const r = numberOf(ctx, mk?.get(PDFName.of("R"))) ?? 0;
  const rotation = ((Math.round(r / 90) * 90) % 360 + 360) % 360;
  const border = colorOps(ctx, mk?.get(PDFName.of("BC")), true);
  const oldBorder = arrayOf(ctx, widget.get(PDFName.of("Border")));
  const width = numberOf(ctx, bs?.get(PDFName.of("W"))) ?? (oldBorder ? numberOf(ctx, oldBorder.get(2)) : undefined) ?? 1;
  const dashed = nameOf(ctx, bs?.get(PDFName.of("S"))) === "D";
  const dash = dashed ? (allNumbers(ctx, bs?.get(PDFName.of("D"))) ?? [3]) : null;
  const w = Math.abs(rect[2]! - rect[0]!);
  const h = Math.abs(rect[3]! - rect[1]!);
  const turned = rotation === 90 || rotation === 270;
  return {
    width: turned ? h : w,
    height: turned ? w : h,
    rotation,
    background: colorOps(ctx, mk?.get(PDFName.of("BG")), false),
    border,
    borderWidth: border ? Math.max(0, width) : 0,
    dash,
    caption: textOf(ctx, mk?.get(PDFName.of("CA"))) || defaultCaption[kind],
    color: textColor(da),
    size: fontSize(da),
  };
}

// The appearance stream's matrix: it turns the box counter-clockwise by the
// rotation and moves it back onto the widget's rectangle.
function matrixOf(look: Look): number[] {
  const { width: w, height: h } = look;
  switch (look.rotation) {
    case 90:
      return [0, 1, -1, 0, h, 0];
    case 180:
      return [-1, 0, 0, -1, w, h];
    case 270:
      return [0, -1, 1, 0, 0, w];
    default:
      return [1, 0, 0, 1, 0, 0];
  }
}

function frame(look: Look): string {
  const { width: w, height: h } = look;
  let ops = "";
  if (look.background) ops += `q ${look.background} 0 0 ${w} ${h} re f Q\n`;
  const b = look.borderWidth;
  if (look.border && b > 0) {
    const dash = look.dash ? `[${look.dash.join(" ")}] 0 d ` : "";
    ops += `q ${look.border} ${b} w ${dash}${b / 2} ${b / 2} ${w - b} ${h - b} re S Q\n`;
  }
  return ops;
}

// The ink boxes (thousandths of the size) of the captions forms use, from
// the font's metrics; a caption is a code of the font's own encoding.
const captionBoxes: Record<string, [number, number, number, number]> = {
  "4": [35, -14, 811, 705], // tick
  "8": [35, -14, 723, 705], // cross
  l: [35, -14, 757, 708], // bullet
  n: [35, 0, 726, 691], // square
  u: [35, -14, 727, 708], // diamond
  H: [35, -14, 781, 705], // star
};

function glyph(look: Look): string {
  const code = look.caption[0]!;
  const [llx, lly, urx, ury] = captionBoxes[code] ?? [35, 0, 765, 700];
  const inkWidth = (urx - llx) / 1000;
  const inkHeight = (ury - lly) / 1000;
  const inner = Math.max(0, Math.min(look.width, look.height) - 4 * look.borderWidth);
  // A size of 0 fits the glyph to the box.
  const size = look.size > 0 ? look.size : Math.max(1, (inner * 0.9) / Math.max(inkWidth, inkHeight));
  const x = (look.width - inkWidth * size) / 2 - (llx / 1000) * size;
  const y = (look.height - inkHeight * size) / 2 - (lly / 1000) * size;
  const text = `(${code.replace(/[\\()]/g, (c) => `\\${c}`)})`;
  return `q BT ${look.color} /ZaDb ${+size.toFixed(3)} Tf ${+x.toFixed(3)} ${+y.toFixed(3)} Td ${text} Tj ET Q\n`;
}

/**
 * Gives every widget of the button field an appearance for its on state
 * and for Off, keeping each one the file already has.
 */
export async function ensureButtonLooks(
  doc: PDFDocument,
  widgets: readonly PDFDict[],
  kind: Kind,
  value: string | undefined,
  da: (w: PDFDict) => string | undefined,
  zapf: () => Promise<PDFFont>,
): Promise<void> {
  const ctx = doc.context;
  for (const widget of widgets) {
    const ap = dictOf(ctx, widget.get(PDFName.of("AP")));
    const normal = ap?.get(PDFName.of("N"));
    const states = dictOf(ctx, normal);
    const on = onState(doc, widget, states);
    const has = (state: string) => resolve(ctx, states?.get(PDFName.of(state))) instanceof PDFStream;
    if (has(on) && has("Off")) continue;
    const look = lookOf(doc, widget, kind, da(widget));
    if (!look) continue;
    const font = await zapf();
    const make = (content: string, withFont: boolean) =>
      ctx.register(
        ctx.stream(content, {
          Type: "XObject",
          Subtype: "Form",
          BBox: [0, 0, look.width, look.height],
          Matrix: matrixOf(look),
          ...(withFont ? { Resources: { Font: { ZaDb: font.ref } } } : {}),
        }),
      );
    const own = states ? (states.clone(ctx) as PDFDict) : PDFDict.withContext(ctx);
    if (!has(on)) own.set(PDFName.of(on), make(frame(look) + glyph(look), true));
    if (!has("Off")) own.set(PDFName.of("Off"), make(frame(look), false));
    const newAp = ap ? (ap.clone(ctx) as PDFDict) : PDFDict.withContext(ctx);
    newAp.set(PDFName.of("N"), own);
    widget.set(PDFName.of("AP"), newAp);
    // Without an on state of its own, the widget was shown as off whatever the value.
    widget.set(PDFName.of("AS"), PDFName.of(value === on ? on : "Off"));
  }
}

// The widget's on state: the state its appearances name besides Off, else
// the state it shows, else Yes.
function onState(doc: PDFDocument, widget: PDFDict, states: PDFDict | undefined): string {
  for (const [key] of states?.entries() ?? []) if (key.decodeText() !== "Off") return key.decodeText();
  const as = nameOf(doc.context, widget.get(PDFName.of("AS")));
  return as && as !== "Off" ? as : "Yes";
}

export function zapfLoader(doc: PDFDocument): () => Promise<PDFFont> {
  let font: Promise<PDFFont> | undefined;
  return () => (font ??= doc.embedFont(StandardFonts.ZapfDingbats));
}
