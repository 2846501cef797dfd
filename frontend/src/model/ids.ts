// Identifiers for documents, sources, page keys and added objects.
//
// One counter serves the whole front end, so two identifiers made in the same
// millisecond still differ (in their last part).

let counter = 0;

export type IdPrefix = "doc" | "src" | "pg" | "ov" | "img";

export function makeId(prefix: IdPrefix): string {
  counter += 1;
  return `${prefix}-${Date.now().toString(36)}-${counter.toString(36)}`;
}
