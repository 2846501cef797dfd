// Geometry of the document tab strip: a row wider than its place scrolls
// sideways, by the ordinary wheel too, and keeps the active tab in view.

/** Pixels a wheel line counts for when the wheel reports lines, not pixels. */
const lineHeight = 40;

/**
 * The sideways distance for one wheel event over the strip: a sideways wheel
 * or touchpad swipe as it comes, an ordinary up-down wheel turned sideways
 * (down moves on to the right). Page steps count one strip width.
 */
export function wheelShift(deltaX: number, deltaY: number, deltaMode: number, stripWidth: number): number {
  const d = Math.abs(deltaX) > Math.abs(deltaY) ? deltaX : deltaY;
  if (deltaMode === 1) return d * lineHeight;
  if (deltaMode === 2) return d * stripWidth;
  return d;
}

/**
 * The scroll offset that shows the tab at `left` .. `left + width` (in the
 * strip's content) whole, moving as little as possible; `margin` keeps a bit
 * of the neighbour showing, so there is a hint that the row goes on.
 */
export function revealOffset(scrollLeft: number, viewWidth: number, left: number, width: number, margin = 0): number {
  const start = left - margin;
  const end = left + width + margin;
  if (end - start >= viewWidth || start < scrollLeft) return Math.max(0, start);
  if (end > scrollLeft + viewWidth) return end - viewWidth;
  return scrollLeft;
}

/** Which ends of the strip have tabs hidden beyond them. */
export function hiddenEnds(scrollLeft: number, viewWidth: number, contentWidth: number): { left: boolean; right: boolean } {
  // Half a pixel of slack: scroll offsets are fractional on scaled screens.
  return { left: scrollLeft > 0.5, right: scrollLeft + viewWidth < contentWidth - 0.5 };
}
