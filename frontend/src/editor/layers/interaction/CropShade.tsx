// The crop tool's rectangle on the page: the page shaded around it, and its frame.
import { displayBounds, type PageGeometry } from "../../../model/geometry";

/** The shaded page around a crop rectangle (page points), with its frame. */
export function CropShade({ g, k, rect }: { g: PageGeometry; k: number; rect: { x: number; y: number; width: number; height: number } }) {
  const r = displayBounds(g, { ...rect, rotation: 0 });
  const x0 = Math.max(0, r.x0) * k;
  const y0 = Math.max(0, r.y0) * k;
  const x1 = Math.min(g.Dw, r.x1) * k;
  const y1 = Math.min(g.Dh, r.y1) * k;
  const W = g.Dw * k;
  const H = g.Dh * k;
  const shades = [
    [0, 0, W, y0],
    [0, y1, W, Math.max(0, H - y1)],
    [0, y0, x0, y1 - y0],
    [x1, y0, Math.max(0, W - x1), y1 - y0],
  ];
  return (
    <>
      {shades.map(([left, top, width, height], i) => (
        <div key={i} className="crop-shade" style={{ left, top, width, height }} />
      ))}
      <div className="crop-frame" style={{ left: x0, top: y0, width: x1 - x0, height: y1 - y0 }} />
    </>
  );
}
