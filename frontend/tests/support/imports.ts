// The static imports of a source file, read from its text: what the module
// loads with itself, as against the chunks it loads later with `import()`.

export interface Import {
  spec: string;
  typeOnly: boolean;
}

export function importsOf(source: string): Import[] {
  const found: Import[] = [];
  for (const m of source.matchAll(/^\s*(?:import|export)\s+(type\s+)?[^;]*?from\s+"([^"]+)"|^\s*import\s+"([^"]+)"/gms)) {
    if (m[3] !== undefined) found.push({ spec: m[3], typeOnly: false });
    else found.push({ spec: m[2]!, typeOnly: m[1] !== undefined });
  }
  return found;
}
