// Work that must not hold back a frame: it runs once the frame showing what
// was just drawn has been painted. Free of imports, so the start chunk
// carries it for nothing.

/** Runs `run` once the next frame has been painted; returns what stops it. */
export function afterPaint(run: () => void): () => void {
  if (typeof requestAnimationFrame === "undefined") {
    const t = setTimeout(run, 0);
    return () => clearTimeout(t);
  }
  let t: ReturnType<typeof setTimeout> | null = null;
  // A frame's callbacks run before its paint; a task queued from one runs after it.
  const frame = requestAnimationFrame(() => {
    t = setTimeout(run, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    if (t !== null) clearTimeout(t);
  };
}
