// Identifiers for documents, sources, page keys and added objects.
//
// One counter serves the whole front end, so two identifiers made in the same
// millisecond still differ (in their last part).

let counter = 0;

export type IdPrefix = "doc" | "src" | "pg" | "ov" | "img";

export function makeId(prefix: IdPrefix): string {
  return makeIds(prefix, 1)[0]!;
}

/** `count` identifiers at once, the clock read once. */
export function makeIds(prefix: IdPrefix, count: number): string[] {
  const head = `${prefix}-${Date.now().toString(36)}-`;
  const ids = new Array<string>(count);
  for (let i = 0; i < count; i++) ids[i] = head + (++counter).toString(36);
  return ids;
}
