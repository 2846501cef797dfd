// pdf-lib walks the page tree by recursion without remembering where it has
// been, so a tree whose nodes loop overflows its stack. Such a tree is
// replaced by a flat one of the pages met before the walk first comes back
// to a node: the pages the renderer can open too.

import { PDFArray, PDFDict, PDFDocument, PDFName, PDFNumber, PDFPageLeaf, PDFPageTree, PDFRef } from "pdf-lib";

import { refKey } from "./pdfObjects";

const inheritableKeys = ["Resources", "MediaBox", "CropBox", "Rotate"].map((k) => PDFName.of(k));

// The documents whose page tree was cut at a loop.
const cut = new WeakSet<PDFDocument>();

/** Whether `doc`'s page tree looped, so that pages past the loop can't be read. */
export function pageTreeWasCut(doc: PDFDocument): boolean {
  return cut.has(doc);
}

/** Flattens `doc`'s page tree when a node in it is reached twice; leaves a sound tree alone. */
export function mendPageTree(doc: PDFDocument): void {
  const ctx = doc.context;
  const rootRef = doc.catalog.get(PDFName.of("Pages"));
  const root = doc.catalog.lookup(PDFName.of("Pages"));
  if (!(rootRef instanceof PDFRef) || !(root instanceof PDFPageTree)) return;
  const seen = new Set<string>([refKey(rootRef)]);
  // Each page with the inheritable entries it has from its ancestors.
  const leaves: { ref: PDFRef; leaf: PDFPageLeaf; inherited: Map<PDFName, unknown> }[] = [];
  let looped = false;
  // Depth first, in the order of each node's kids, without recursion.
  const stack: { node: PDFPageTree; next: number; inherited: Map<PDFName, unknown> }[] = [
    { node: root, next: 0, inherited: inheritedOf(root, new Map()) },
  ];
  while (stack.length > 0 && !looped) {
    const top = stack[stack.length - 1]!;
    const kids = top.node.lookupMaybe(PDFName.of("Kids"), PDFArray);
    if (!kids || top.next >= kids.size()) {
      stack.pop();
      continue;
    }
    const kidRef = kids.get(top.next++);
    if (!(kidRef instanceof PDFRef)) continue;
    if (seen.has(refKey(kidRef))) {
      looped = true;
      break;
    }
    seen.add(refKey(kidRef));
    const kid = ctx.lookup(kidRef);
    if (kid instanceof PDFPageTree) stack.push({ node: kid, next: 0, inherited: inheritedOf(kid, top.inherited) });
    else if (kid instanceof PDFPageLeaf) leaves.push({ ref: kidRef, leaf: kid, inherited: top.inherited });
  }
  if (!looped) return;
  cut.add(doc);
  for (const { leaf, inherited } of leaves) {
    for (const [key, value] of inherited) if (!leaf.has(key)) leaf.set(key, value as never);
    leaf.set(PDFName.of("Parent"), rootRef);
  }
  root.set(PDFName.of("Kids"), ctx.obj(leaves.map((l) => l.ref)));
  root.set(PDFName.of("Count"), PDFNumber.of(leaves.length));
}

function inheritedOf(node: PDFDict, from: Map<PDFName, unknown>): Map<PDFName, unknown> {
  const out = new Map(from);
  for (const key of inheritableKeys) {
    const value = node.get(key);
    if (value !== undefined) out.set(key, value);
  }
  return out;
}
