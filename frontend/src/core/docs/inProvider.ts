// Every hook of the documents store reads a context DocsProvider fills.

export function inProvider<T>(value: T | null, hook: string): T {
  if (!value) throw new Error(`${hook} outside DocsProvider`);
  return value;
}
