// Copying pages from a source into the output without dragging in pages
// that aren't part of it. A plain deep copy follows every reference: a
// link's destination, an annotation's /P, a field's /Parent and /Kids, and
// each of those leads to another page with all its content. Here every
// reference to a page maps to that page's copy in the output, or to
// nothing when the page isn't copied; links into such pages, widgets that
// live on them and field nodes with no widget left are not copied at all.
import {
  PDFArray,
  PDFDict,
  PDFDocument,
  PDFName,
  PDFNull,
  PDFObject,
  PDFPage,
  PDFPageLeaf,
  PDFRef,
  PDFStream,
  type PDFContext,
} from "pdf-lib";

import { contentNames } from "./contentNames";
import { destPageIndex, destinationOf, explicitDest, readNamedDests, type NamedDests } from "./namedDests";
import { arrayOf, dictOf, dictOrStreamDict, nameOf, nameText, refKey } from "./pdfObjects";

// The names asked for on every page and object, made once: PDFName.of
// decodes the text it is given on every call.
const N = {
  Annots: PDFName.of("Annots"),
  Contents: PDFName.of("Contents"),
  Font: PDFName.of("Font"),
  Kids: PDFName.of("Kids"),
  P: PDFName.of("P"),
  Parent: PDFName.of("Parent"),
  Resources: PDFName.of("Resources"),
  Subtype: PDFName.of("Subtype"),
  Type: PDFName.of("Type"),
  XObject: PDFName.of("XObject"),
};

// Resource kinds whose entries content calls by name. Pages often share
// one resource dictionary holding every page's images and forms; a copied
// page keeps only what its own content names.
const namedResourceKinds = new Set(["XObject", "Font", "ExtGState", "Pattern", "Shading", "ColorSpace", "Properties"]);
// Arrays whose entries are objects that may be left out one by one.
// (/K: a structure element's kids, some of which may be left out.)
const listKeys = new Set(["Kids", "Annots", "Fields", "K"]);
// Article beads lead through their thread to every page it visits.
const skippedPageKeys = new Set(["Parent", "B", "Annots"]);
const inheritableKeys = ["Resources", "MediaBox", "CropBox", "Rotate"].map((k) => PDFName.of(k));
// How far a widget's /Parent chain is followed.
const maxFieldDepth = 32;

// Whether a form XObject or Type 3 font the content uses has no resource
// dictionary of its own.
function inheritsResources(ctx: PDFContext, res: PDFDict, used: ReadonlySet<string>): boolean {
  const lacking = (kind: PDFName, subtype: string) => {
    const sub = dictOf(ctx, res.get(kind));
    if (!sub) return false;
    // Many names may stand for one object (a font under a new name for every
    // text run); it is looked at once.
    const seen = new Set<PDFObject>();
    for (const [name, item] of sub.entries()) {
      if (seen.has(item) || !used.has(nameText(name))) continue;
      seen.add(item);
      const dict = dictOrStreamDict(ctx, item);
      if (dict && nameOf(ctx, dict.get(N.Subtype)) === subtype && dict.get(N.Resources) === undefined) return true;
    }
    return false;
  };
  return lacking(N.XObject, "Form") || lacking(N.Font, "Type3");
}

// The resource dictionary a page draws with (its own or inherited), the
// dictionaries of its named kinds, and the objects those name.
function forEachResource(ctx: PDFContext, leaf: PDFPageLeaf, visit: (o: PDFObject) => void): void {
  let value: PDFObject | undefined;
  try {
    value = leaf.getInheritableAttribute(N.Resources);
  } catch {
    return;
  }
  const res = dictOf(ctx, value);
  if (!res) return;
  visit(res);
  for (const [key, entry] of res.entries()) {
    const sub = namedResourceKinds.has(nameText(key)) ? dictOf(ctx, entry) : undefined;
    if (!sub) continue;
    visit(sub);
    for (const [, item] of sub.entries()) if (item instanceof PDFRef) visit(item);
  }
}

// What the copies of a source read of every page, the same for each build
// from it: a split builds every part from one source, and reading all its
// pages for each part would grow with pages times parts. pdf-lib hands out
// the same page list until pages change, so the list keys what was read.
interface PageAnnot {
  ref: PDFRef;
  key: string;
  dict: PDFDict | undefined;
  subtype: string | undefined;
  /** A widget's field nodes, from its parent up. */
  fields: string[];
}

interface SourcePlan {
  refs: PDFRef[];
  index: Map<string, number>;
  named: NamedDests;
  /** Each page's annotations listed by reference. */
  annots: PageAnnot[][];
  annotPage: Map<string, number>;
  /** The field nodes above any page's widgets. */
  fieldNodes: Set<string>;
  /** Each page's resource objects (see forEachResource), once each. */
  resources: PDFObject[][];
  /** How many pages list each resource object. */
  listedBy: Map<PDFObject, number>;
}

const sourcePlans = new WeakMap<PDFPage[], SourcePlan>();

function sourcePlan(doc: PDFDocument): SourcePlan {
  const pages = doc.getPages();
  let plan = sourcePlans.get(pages);
  if (plan) return plan;
  const ctx = doc.context;
  const index = new Map<string, number>();
  pages.forEach((p, i) => {
    if (!index.has(refKey(p.ref))) index.set(refKey(p.ref), i);
  });
  const annotPage = new Map<string, number>();
  const fieldNodes = new Set<string>();
  const listedBy = new Map<PDFObject, number>();
  const annots: PageAnnot[][] = [];
  const resources: PDFObject[][] = [];
  pages.forEach((page, i) => {
    const leaf = page.node;
    const own = new Set<PDFObject>();
    forEachResource(ctx, leaf, (o) => own.add(o));
    for (const o of own) listedBy.set(o, (listedBy.get(o) ?? 0) + 1);
    resources.push([...own]);
    const list: PageAnnot[] = [];
    annots.push(list);
    const arr = arrayOf(ctx, leaf.get(N.Annots));
    for (let k = 0; k < (arr?.size() ?? 0); k++) {
      const ref = arr!.get(k);
      if (!(ref instanceof PDFRef)) continue;
      const key = refKey(ref);
      if (!annotPage.has(key)) annotPage.set(key, i);
      const dict = dictOf(ctx, ref);
      const subtype = dict ? nameOf(ctx, dict.get(N.Subtype)) : undefined;
      const fields: string[] = [];
      if (dict && subtype === "Widget") {
        let node: PDFDict = dict;
        for (let depth = 0; depth < maxFieldDepth; depth++) {
          const parent = node.get(N.Parent);
          if (!(parent instanceof PDFRef)) break;
          const up = dictOf(ctx, parent);
          if (!up) break;
          fields.push(refKey(parent));
          fieldNodes.add(refKey(parent));
          node = up;
        }
      }
      list.push({ ref, key, dict, subtype, fields });
    }
  });
  plan = { refs: pages.map((p) => p.ref), index, named: readNamedDests(doc), annots, annotPage, fieldNodes, resources, listedBy };
  sourcePlans.set(pages, plan);
  return plan;
}

export class SourcePages {
  readonly doc: PDFDocument;
  readonly out: PDFDocument;
  readonly named: NamedDests;
  /** Source page references by index. */
  readonly pageRefs: readonly PDFRef[];
  readonly pageIndex: ReadonlyMap<string, number>;
  /** The output page that stands for a source page (its first copy). */
  readonly outRef = new Map<number, PDFRef>();
  private readonly used: ReadonlySet<number>;
  private readonly memo = new Map<string, PDFRef>();
  // The output references the copies of this source's objects have.
  private readonly made = new Set<string>();
  private readonly source: SourcePlan;
  private readonly annotPage: ReadonlyMap<string, number>;
  private readonly liveAnnots = new Set<string>();
  private readonly fieldNodes: ReadonlySet<string>;
  private readonly liveFields = new Set<string>();
  private readonly copiedOnce = new Set<number>();
  // Nodes of fields no page shows, copied whole with their widgets.
  private readonly pagelessNodes = new Set<string>();
  private readonly droppedRefs = new Set<string>();
  // How many of the copied pages list each resource object.
  private readonly usedListing = new Map<PDFObject, number>();

  /**
   * `standIns` are output pages that take the place of source pages not
   * copied themselves (a redacted page's rebuilt copy): destinations to
   * those pages lead there.
   */
  constructor(doc: PDFDocument, out: PDFDocument, used: Iterable<number>, standIns?: ReadonlyMap<number, PDFRef>) {
    this.doc = doc;
    this.out = out;
    this.used = new Set(used);
    this.source = sourcePlan(doc);
    ({ refs: this.pageRefs, index: this.pageIndex, named: this.named, annotPage: this.annotPage, fieldNodes: this.fieldNodes } = this.source);
    for (const i of this.used) this.outRef.set(i, standIns?.get(i) ?? out.context.nextRef());
    for (const [i, ref] of standIns ?? []) if (!this.outRef.has(i)) this.outRef.set(i, ref);
    this.plan();
  }

  // What of the copied pages' annotations, fields and resources this build takes.
  private plan(): void {
    for (const i of this.used) {
      for (const o of this.source.resources[i] ?? []) this.usedListing.set(o, (this.usedListing.get(o) ?? 0) + 1);
      for (const a of this.source.annots[i] ?? []) {
        if (!a.dict) continue;
        if (a.subtype === "Link") {
          const target = destPageIndex(this.doc, this.named, this.pageIndex, destinationOf(this.doc, a.dict));
          if (typeof target === "number" && !this.outRef.has(target)) continue;
        }
        this.liveAnnots.add(a.key);
        for (const f of a.fields) this.liveFields.add(f);
      }
    }
  }

  /**
   * The root fields of the source's form none of whose widgets is listed
   * by any page: they are kept, with their kids, wherever pages go. A field
   * with a widget on a page goes with that page.
   */
  pagelessFields(): PDFRef[] {
    const ctx = this.doc.context;
    const acro = dictOf(ctx, this.doc.catalog.get(PDFName.of("AcroForm")));
    const fields = arrayOf(ctx, acro?.get(PDFName.of("Fields")));
    const found: PDFRef[] = [];
    for (let i = 0; i < (fields?.size() ?? 0); i++) {
      const root = fields!.get(i);
      if (!(root instanceof PDFRef)) continue;
      const nodes = new Set<string>();
      let onPage = false;
      const visit = (ref: PDFRef, depth: number) => {
        const key = refKey(ref);
        if (onPage || depth > maxFieldDepth || nodes.has(key)) return;
        if (this.annotPage.has(key) || this.fieldNodes.has(key)) {
          onPage = true;
          return;
        }
        nodes.add(key);
        const kids = arrayOf(ctx, dictOf(ctx, ref)?.get(N.Kids));
        for (let k = 0; k < (kids?.size() ?? 0); k++) {
          const kid = kids!.get(k);
          if (kid instanceof PDFRef) visit(kid, depth + 1);
        }
      };
      visit(root, 0);
      if (onPage || !dictOf(ctx, root)) continue;
      for (const key of nodes) this.pagelessNodes.add(key);
      found.push(root);
    }
    return found;
  }

  /** A destination into the output, or null when its page isn't there. */
  outputDest(value: PDFObject | undefined): PDFArray | null {
    const index = destPageIndex(this.doc, this.named, this.pageIndex, value);
    if (typeof index !== "number") return null;
    const target = this.outRef.get(index);
    if (!target) return null;
    const arr = explicitDest(this.doc, this.named, value)!;
    const copy = PDFArray.withContext(this.out.context);
    copy.push(target);
    for (let i = 1; i < arr.size(); i++) copy.push(this.copy(arr.get(i)));
    return copy;
  }

  /** Whether the object is an annotation of a source page that stays behind. */
  isDroppedAnnot(ref: PDFRef): boolean {
    const key = refKey(ref);
    return this.annotPage.has(key) && !this.liveAnnots.has(key);
  }

  /** Objects that copies leave out from now on, as if they referred to a missing page. */
  dropRefs(keys: Iterable<string>): void {
    for (const k of keys) this.droppedRefs.add(k);
  }

  /** Whether a source page's annotation reaches the output. */
  isLiveAnnot(ref: PDFRef): boolean {
    return this.liveAnnots.has(refKey(ref));
  }

  /**
   * Copies source page `index` into the output, assigned to its reserved
   * reference the first time and to a new one for every further copy.
   */
  copyPage(index: number): { ref: PDFRef; leaf: PDFPageLeaf } {
    const first = !this.copiedOnce.has(index);
    this.copiedOnce.add(index);
    const ref = first ? this.outRef.get(index)! : this.out.context.nextRef();
    const src = this.doc.getPage(index).node;
    const leaf = PDFPageLeaf.fromMapWithContext(new Map(), this.out.context);
    // Resources no page left out has a part in are copied as they are:
    // what this page doesn't draw, another copied page does, or nobody.
    const used = this.sharesResources(index) ? contentNames(this.doc.context, src.get(N.Contents)) : null;
    for (const [key, value] of src.entries()) {
      const k = nameText(key);
      if (skippedPageKeys.has(k)) continue;
      const v = k === "Resources" ? this.copyResources(value, used) : this.copy(value);
      if (v !== PDFNull) leaf.set(key, v);
    }
    for (const name of inheritableKeys) {
      if (leaf.get(name) !== undefined) continue;
      let value: PDFObject | undefined;
      try {
        value = src.getInheritableAttribute(name);
      } catch {
        value = undefined;
      }
      if (value !== undefined) {
        const v = name === N.Resources ? this.copyResources(value, used) : this.copy(value);
        if (v !== PDFNull) leaf.set(name, v);
      }
    }
    const annots = this.copyAnnots(src, ref, first);
    if (annots.size() > 0) leaf.set(N.Annots, annots);
    this.out.context.assign(ref, leaf);
    return { ref, leaf };
  }

  // Whether a page left out lists any of the page's resource objects.
  private sharesResources(index: number): boolean {
    return (this.source.resources[index] ?? []).some((o) => (this.source.listedBy.get(o) ?? 0) > (this.usedListing.get(o) ?? 0));
  }

  // A page's own resource dictionary with only the named entries its
  // content uses; everything when the content couldn't be read, or when it
  // draws a form or a Type 3 font without resources of its own: those take
  // the page's, and their content names are not the page's.
  private copyResources(value: PDFObject, used: Set<string> | null): PDFObject {
    const ctx = this.doc.context;
    const res = dictOf(ctx, value);
    if (!used || !res || inheritsResources(ctx, res, used)) return this.copy(value);
    const out = PDFDict.withContext(this.out.context);
    for (const [key, entry] of res.entries()) {
      const sub = namedResourceKinds.has(nameText(key)) ? dictOf(ctx, entry) : undefined;
      if (!sub) {
        const v = this.copy(entry);
        if (v !== PDFNull) out.set(key, v);
        continue;
      }
      const kept = PDFDict.withContext(this.out.context);
      for (const [name, item] of sub.entries()) {
        if (!used.has(nameText(name))) continue;
        const v = this.copy(item);
        if (v !== PDFNull) kept.set(name, v);
      }
      out.set(key, kept);
    }
    return out;
  }

  private copyAnnots(src: PDFPageLeaf, pageRef: PDFRef, first: boolean): PDFArray {
    const ctx = this.doc.context;
    const outCtx = this.out.context;
    const result = PDFArray.withContext(outCtx);
    const annots = arrayOf(ctx, src.get(N.Annots));
    if (!annots) return result;
    const P = N.P;
    for (let k = 0; k < annots.size(); k++) {
      const entry = annots.get(k);
      let copied: PDFRef | undefined;
      if (entry instanceof PDFRef) {
        if (!this.isLiveAnnot(entry)) continue;
        copied = first ? (this.copyRef(entry) as PDFRef) : this.copyRepeatedAnnot(entry, pageRef);
      } else if (entry instanceof PDFDict) {
        copied = outCtx.register(this.copy(entry));
      }
      if (!(copied instanceof PDFRef)) continue;
      const dict = outCtx.lookup(copied);
      if (dict instanceof PDFDict && dict.get(P) !== undefined) dict.set(P, pageRef);
      result.push(copied);
    }
    return result;
  }

  // A page used twice gets annotations of its own; a widget joins its
  // field as one more widget, and popups stay with the first copy.
  private copyRepeatedAnnot(ref: PDFRef, pageRef: PDFRef): PDFRef | undefined {
    const ctx = this.doc.context;
    const dict = dictOf(ctx, ref);
    if (!dict || nameOf(ctx, dict.get(N.Subtype)) === "Popup") return undefined;
    const copy = PDFDict.withContext(this.out.context);
    for (const [key, value] of dict.entries()) {
      const k = nameText(key);
      if (k === "Popup" || k === "P") continue;
      const v = this.copy(value);
      if (v !== PDFNull) copy.set(key, v);
    }
    copy.set(N.P, pageRef);
    const outRef = this.out.context.register(copy);
    const parent = dictOf(this.out.context, copy.get(N.Parent));
    const kids = parent && arrayOf(this.out.context, parent.get(N.Kids));
    if (kids) kids.push(outRef);
    return outRef;
  }

  /** Copies any object of the source into the output. */
  /** Whether `ref` of the output is the copy of an object of this source. */
  madeHere(ref: PDFRef): boolean {
    return this.made.has(refKey(ref));
  }

  copy(obj: PDFObject): PDFObject {
    if (obj instanceof PDFRef) return this.copyRef(obj);
    if (obj instanceof PDFDict) return this.copyDict(obj);
    if (obj instanceof PDFArray) return this.copyArray(obj, false);
    if (obj instanceof PDFStream) {
      const stream = obj.clone(this.out.context);
      for (const [key, value] of obj.dict.entries()) {
        const v = this.copy(value);
        if (v === PDFNull) stream.dict.delete(key);
        else stream.dict.set(key, v);
      }
      return stream;
    }
    return obj.clone();
  }

  private copyDict(dict: PDFDict): PDFDict {
    const copy = PDFDict.withContext(this.out.context);
    for (const [key, value] of dict.entries()) {
      const v =
        listKeys.has(nameText(key)) && value instanceof PDFArray
          ? this.copyArray(value, true)
          : this.copy(value);
      if (v !== PDFNull) copy.set(key, v);
    }
    return copy;
  }

  private copyArray(arr: PDFArray, dropMissing: boolean): PDFArray {
    const copy = PDFArray.withContext(this.out.context);
    for (let i = 0; i < arr.size(); i++) {
      const v = this.copy(arr.get(i));
      if (dropMissing && v === PDFNull) continue;
      copy.push(v);
    }
    return copy;
  }

  private isDropped(ref: PDFRef, key: string): boolean {
    if (this.droppedRefs.has(key)) return true;
    if (this.pagelessNodes.has(key)) return false;
    if (this.annotPage.has(key)) return !this.liveAnnots.has(key);
    if (this.fieldNodes.has(key)) return !this.liveFields.has(key);
    const ctx = this.doc.context;
    const v = ctx.lookup(ref);
    if (!(v instanceof PDFDict)) return false;
    const type = nameOf(ctx, v.get(N.Type));
    // Any other page or page-tree node, and the catalog, would bring the
    // whole source along.
    if (type === "Page" || type === "Pages" || type === "Catalog") return true;
    // A widget that no copied page shows.
    return nameOf(ctx, v.get(N.Subtype)) === "Widget";
  }

  private copyRef(ref: PDFRef): PDFObject {
    const key = refKey(ref);
    const known = this.memo.get(key);
    if (known) return known;
    const page = this.pageIndex.get(key);
    if (page !== undefined) return this.outRef.get(page) ?? PDFNull;
    if (this.isDropped(ref, key)) return PDFNull;
    const value = this.doc.context.lookup(ref);
    const outRef = this.out.context.nextRef();
    this.memo.set(key, outRef);
    this.made.add(refKey(outRef));
    if (value !== undefined) this.out.context.assign(outRef, this.copy(value));
    else this.out.context.assign(outRef, PDFNull);
    return outRef;
  }
}
