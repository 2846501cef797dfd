// The static imports of a source file, read from its text: what the module
// loads with itself, as against the chunks it loads later with `import()`.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const srcDir = fileURLToPath(new URL("../../src/", import.meta.url));

/** Every file under a folder of src/ ("" for src/ itself), subfolders included, as src/ paths. */
export function filesUnder(dir: string): string[] {
  return readdirSync(path.join(srcDir, dir), { withFileTypes: true }).flatMap((e) => {
    const file = dir === "" ? e.name : `${dir}/${e.name}`;
    return e.isDirectory() ? filesUnder(file) : [file];
  });
}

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

/** The source file a relative import names, as a path inside src/, or null when it names none. */
export function resolveImport(from: string, spec: string): string | null {
  const base = path.resolve(path.dirname(path.join(srcDir, from)), spec);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, path.join(base, "index.ts"), path.join(base, "index.tsx")]) {
    if (/\.tsx?$/.test(candidate) && existsSync(candidate)) return path.relative(srcDir, candidate);
  }
  return null;
}

/** Every module the entry loads with itself, each with the chain of imports that reaches it. */
export function staticGraph(entry: string): { modules: Map<string, string[]>; packages: Map<string, string[]> } {
  const modules = new Map<string, string[]>([[entry, [entry]]]);
  const packages = new Map<string, string[]>();
  const queue = [entry];
  while (queue.length > 0) {
    const file = queue.shift()!;
    const chain = modules.get(file)!;
    for (const { spec, typeOnly } of importsOf(readFileSync(path.join(srcDir, file), "utf8"))) {
      if (typeOnly) continue;
      if (!spec.startsWith(".")) {
        const name = spec.startsWith("@") ? spec.split("/").slice(0, 2).join("/") : spec.split("/")[0]!;
        if (!packages.has(name)) packages.set(name, [...chain, spec]);
        continue;
      }
      const target = resolveImport(file, spec);
      if (target === null || modules.has(target)) continue;
      modules.set(target, [...chain, target]);
      queue.push(target);
    }
  }
  return { modules, packages };
}
