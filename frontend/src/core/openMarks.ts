// Where opening a file spends its time, as performance marks the launch
// trace (bench/launch-trace.mjs) lines up with the host's own. Each step is
// marked the first time it happens only: the first document's path is what
// the trace is for, and a thousand pages must not leave a thousand marks.
// Kept free of imports, so the start chunk carries it for nothing.

/** The prefix of every open-path mark, for whoever reads them back. */
export const openMarkPrefix = "vno-open ";

const marked = new Set<string>();

export function markOpen(step: string): void {
  if (marked.has(step)) return;
  marked.add(step);
  try {
    performance.mark(openMarkPrefix + step);
  } catch {
    // No performance timeline (an old engine, a test without one): nothing to trace.
  }
}
