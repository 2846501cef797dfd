// The document as it is printed: with or without the added objects, and
// always with the areas marked for redaction blacked out, since printing
// what the user marked for removal would hand it out on paper.

import type { Doc } from "./model";
import type { OverlayObject, WhiteoutObject } from "./records";

function blackBox(o: OverlayObject): WhiteoutObject {
  return { kind: "whiteout", id: o.id, x: o.x, y: o.y, width: o.width, height: o.height, rotation: o.rotation, opacity: 1, color: "#000000" };
}

export function printDoc(doc: Doc, annotations: boolean): Doc {
  const overlays: Doc["overlays"] = {};
  for (const [key, list] of Object.entries(doc.overlays)) {
    const kept = annotations ? list.filter((o) => o.kind !== "redact") : [];
    // Drawn last, so no added object shows through a box.
    overlays[key] = [...kept, ...list.filter((o) => o.kind === "redact").map(blackBox)];
  }
  return { ...doc, overlays };
}
