// The files opened at start: the remembered open files, then launch files
// not among them.

export function mergeStartupPaths(stored: readonly string[], launch: readonly string[]): string[] {
  const seen = new Set(stored.map((p) => p.toLowerCase()));
  const out = [...stored];
  for (const p of launch) {
    if (seen.has(p.toLowerCase())) continue;
    out.push(p);
  }
  return out;
}
