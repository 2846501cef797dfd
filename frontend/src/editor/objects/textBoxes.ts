// Text boxes as the page measures them: font metrics loaded once per family
// and face, the box layout from the shared layout module, and the CSS of the
// drawing and of the in-place editor. Lines are broken by the font metrics,
// never by the browser, so the saved page breaks where the screen did.
import { useEffect, useState } from "react";
import type { CSSProperties } from "react";

import { cssFamilyName, fontById, loadFontBytes, resolveFace } from "../../core/renderer/fonts";
import type { FontMetrics } from "../../model/text/fontMetrics";
import { fontMetricsLib, loadFontMetricsLib } from "./fontMetricsReady";
import { layoutTextBox, textBoxLayoutInput, type TextBoxLayout } from "../../model/layout";
import type { TextObject } from "../../model/records";
import { rotateVector } from "../../model/geometry";

// ---- font metrics -----------------------------------------------------------------

const known = new Map<string, FontMetrics>();
const pending = new Map<string, Promise<FontMetrics>>();
export const metricsListeners = new Set<() => void>();

function metricsKey(id: string, bold: boolean, italic: boolean): string {
  const entry = fontById(id);
  return `${entry.id}:${resolveFace(entry, bold, italic)}`;
}

export function loadFontMetrics(id: string, bold: boolean, italic: boolean): Promise<FontMetrics> {
  const entry = fontById(id);
  if (entry.std) return loadFontMetricsLib().then((lib) => lib.standardFontMetrics(entry.id, bold, italic));
  const key = metricsKey(id, bold, italic);
  const have = known.get(key);
  if (have) return Promise.resolve(have);
  const waiting = pending.get(key);
  if (waiting) return waiting;
  const face = resolveFace(entry, bold, italic);
  const started = (async () => {
    const [lib, bytes] = await Promise.all([loadFontMetricsLib(), loadFontBytes(entry.id, bold, italic)]);
    const metrics = lib.fontkitMetrics(bytes);
    try {
      const weight = face === "b" || face === "bi" ? "700" : "400";
      const style = face === "i" || face === "bi" ? "italic " : "";
      // The drawing must not show a fallback face once the metrics are in.
      await document.fonts.load(`${style}${weight} 16px "${cssFamilyName(entry)}"`);
    } catch {
      // The metrics still hold; the browser shows the face once it has it.
    }
    known.set(key, metrics);
    pending.delete(key);
    for (const listener of [...metricsListeners]) listener();
    return metrics;
  })();
  pending.set(key, started);
  // A failed load is tried again on the next request.
  started.catch(() => {
    if (pending.get(key) === started) pending.delete(key);
  });
  return started;
}

export function fontMetricsNow(id: string, bold: boolean, italic: boolean): FontMetrics | undefined {
  const entry = fontById(id);
  if (entry.std) return fontMetricsLib().standardFontMetrics(entry.id, bold, italic);
  const have = known.get(metricsKey(id, bold, italic));
  if (have) return have;
  loadFontMetrics(id, bold, italic).catch(() => {});
  return undefined;
}

type TextMeasured = Parameters<typeof textBoxLayoutInput>[0] & Pick<TextObject, "fontFamily" | "bold" | "italic">;

/** The metrics to lay the box out with now: Helvetica of the same face until the font is in. */
export function textBoxMetrics(o: Pick<TextObject, "fontFamily" | "bold" | "italic">): FontMetrics {
  return fontMetricsNow(o.fontFamily, o.bold, o.italic) ?? fontMetricsLib().standardFontMetrics("helvetica", o.bold, o.italic);
}

export function measureTextBox(o: TextMeasured): TextBoxLayout {
  return layoutTextBox(textBoxLayoutInput(o), textBoxMetrics(o));
}

/** The box grown or shrunk at its bottom edge, in its own turned frame, to fit its text. */
export function fitTextBoxHeight(o: TextObject): TextObject {
  const h = measureTextBox(o).height;
  if (Math.abs(h - o.height) < 0.01) return o;
  const shift = rotateVector(0, (h - o.height) / 2, o.rotation || 0);
  const cx = o.x + o.width / 2 + shift.x;
  const cy = o.y + o.height / 2 + shift.y;
  return { ...o, height: h, x: cx - o.width / 2, y: cy - h / 2 };
}

/** A counter that moves whenever some font's metrics arrive, so a view reading it redraws. */
export function useFontMetricsVersion(): number {
  const [version, setVersion] = useState(0);
  useEffect(() => {
    const listener = () => setVersion((v) => v + 1);
    metricsListeners.add(listener);
    return () => {
      metricsListeners.delete(listener);
    };
  }, []);
  return version;
}

// ---- CSS -------------------------------------------------------------------------------

export function fontWeightStyle(o: Pick<TextObject, "fontFamily" | "bold" | "italic">): {
  fontWeight: 700 | 400;
  fontStyle: "italic" | "normal";
} {
  // The face actually served decides, so a family without a bold file shows
  // its regular face instead of a bold the browser makes up.
  const face = resolveFace(fontById(o.fontFamily), o.bold, o.italic);
  return {
    fontWeight: face === "b" || face === "bi" ? 700 : 400,
    fontStyle: face === "i" || face === "bi" ? "italic" : "normal",
  };
}

function textDecoration(o: Pick<TextObject, "underline" | "strike">): string {
  const parts = [o.underline ? "underline" : "", o.strike ? "line-through" : ""].filter(Boolean);
  return parts.length ? parts.join(" ") : "none";
}

export function textBoxEditorStyle(o: TextObject, k: number): CSSProperties {
  const input = textBoxLayoutInput(o);
  const { fontWeight, fontStyle } = fontWeightStyle(o);
  return {
    fontFamily: fontById(o.fontFamily).css,
    fontWeight,
    fontStyle,
    fontSize: `${o.fontSize * k}px`,
    lineHeight: input.lineHeight,
    letterSpacing: `${input.letterSpacing * k}px`,
    padding: `${input.padding * k}px`,
    border: input.borderWidth !== 0 && o.border ? `${input.borderWidth * k}px solid ${o.border}` : "none",
    // Without a fill of its own the stylesheet's editing tint shows through.
    background: o.bg ?? undefined,
    color: o.color,
    textAlign: o.align,
    textDecoration: textDecoration(o),
    opacity: o.opacity,
    fontKerning: "none",
    fontSynthesis: "none",
    boxSizing: "border-box",
  };
}
