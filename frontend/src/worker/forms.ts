// Form filling and flattening in a source before its pages are copied, and
// the one interactive form of the output made from the fields its pages
// carry.
import fontkit from "@pdf-lib/fontkit";
import {
  PDFCheckBox,
  PDFDict,
  PDFDocument,
  PDFDropdown,
  PDFField,
  PDFFont,
  PDFHexString,
  PDFName,
  PDFOptionList,
  PDFRadioGroup,
  PDFRef,
  PDFString,
  PDFTextField,
  PDFArray,
  PDFBool,
  PDFNull,
  PDFNumber,
  PDFRawStream,
  StandardFonts,
  decodePDFRawStream,
} from "pdf-lib";

import type { FormValue } from "../model/model";
import { subsetPrefix } from "../model/text/fontCatalogue";
import { drawPageAnnotations } from "./annotations";
import { ensureButtonLooks, zapfLoader } from "./buttonLooks";
import { ExportError, errorText } from "./errors";
import { fontCoversText } from "./fontCache";
import type { SourcePages } from "./pageCopy";
import { arrayOf, dictOf, nameOf, numberOf, refKey, resolve, textOf } from "./pdfObjects";

export type FormPair = [name: string, value: FormValue | undefined];

function truthy(v: FormValue | undefined): boolean {
  if (Array.isArray(v)) return v.length > 0;
  return !!v;
}

function setField(field: PDFField, value: FormValue | undefined): boolean {
  if (field instanceof PDFTextField) {
    field.setText(value === undefined || value === null ? "" : String(value));
  } else if (field instanceof PDFCheckBox) {
    const on = value === true || (typeof value === "string" && value !== "Off" && value !== "");
    if (on) field.check();
    else field.uncheck();
  } else if (field instanceof PDFRadioGroup) {
    if (typeof value === "string" && value !== "" && value !== "Off") field.select(radioOption(field, value));
    else field.clear();
  } else if (field instanceof PDFDropdown || field instanceof PDFOptionList) {
    if (Array.isArray(value)) {
      if (value.length > 0) field.select(value.map(String));
      else field.clear();
    } else if (truthy(value)) field.select(String(value));
    else field.clear();
  } else {
    return false;
  }
  return true;
}

// The choice a radio value names. The renderer reports a choice by its
// widget's on state; a group with /Opt takes its choices by those texts,
// one per widget in order.
function radioOption(field: PDFRadioGroup, value: string): string {
  const options = field.getOptions();
  if (options.includes(value)) return value;
  const states = field.acroField.getOnValues().map((n) => n.decodeText());
  const at = states.indexOf(value);
  if (at >= 0 && at < options.length) return options[at]!;
  throw new ExportError(`The form field "${field.getName()}" has no choice "${value}".`);
}

// What a field's appearance has to show, for choosing a font that can.
function shownText(field: PDFField): string {
  if (field instanceof PDFTextField) return field.getText() ?? "";
  if (field instanceof PDFDropdown) return [...field.getSelected(), ...field.getOptions()].join(" ");
  if (field instanceof PDFOptionList) return field.getOptions().join(" ");
  return "";
}

// Regular faces of the built-in families first: they cover the most.
function unicodeCandidates(fonts: Record<string, Uint8Array> | undefined): [string, Uint8Array][] {
  const all = Object.entries(fonts ?? {}).filter(([, b]) => b instanceof Uint8Array && b.length > 0);
  const rank = (k: string) => (k.includes(":") ? (k.startsWith("emb:") || k.startsWith("sys:") ? 2 : 1) : 0);
  return all.sort((a, b) => rank(a[0]) - rank(b[0]));
}

function markNeedAppearances(doc: PDFDocument): void {
  const acro = dictOf(doc.context, doc.catalog.get(PDFName.of("AcroForm")));
  acro?.set(PDFName.of("NeedAppearances"), PDFBool.True);
}

// A field whose new value can't be drawn: a viewer draws it when the form
// stays, but a flattened page would show the old appearance.
function cannotDraw(doc: PDFDocument, field: PDFField, flatten: boolean): void {
  if (flatten) throw new ExportError(`The form field "${field.getName()}" can't be flattened: no font can show its value.`);
  markNeedAppearances(doc);
}

// The standard faces behind the default-appearance names forms use.
const standardNames: Record<string, StandardFonts> = {
  Helv: StandardFonts.Helvetica,
  HeBo: StandardFonts.HelveticaBold,
  Cour: StandardFonts.Courier,
  CoBo: StandardFonts.CourierBold,
  TiRo: StandardFonts.TimesRoman,
  TiBo: StandardFonts.TimesRomanBold,
};
const standardFaces = new Set<string>(Object.values(StandardFonts));

/**
 * The field's own font when it is one of the standard faces (by its
 * default-resource entry's base font, or by the usual short name); the
 * writer can't draw with a font file embedded in the form.
 */
function ownStandardFont(doc: PDFDocument, field: PDFField): StandardFonts | undefined {
  const own = ownFontEntry(doc, field);
  if (!own) return undefined;
  const base = nameOf(doc.context, own.font?.get(PDFName.of("BaseFont")))?.replace(subsetPrefix, "");
  if (base && standardFaces.has(base)) return base as StandardFonts;
  return base === undefined ? standardNames[own.name] : undefined;
}

// The font the field's default appearance names, and its entry in the form's default resources.
function ownFontEntry(doc: PDFDocument, field: PDFField): { name: string; font: PDFDict | undefined; ref: PDFRef | undefined } | undefined {
  let da: string | undefined;
  try {
    da = (field.acroField as unknown as { getDefaultAppearance(): string | undefined }).getDefaultAppearance();
  } catch {
    return undefined;
  }
  const name = da && /\/([^\s/()<>[\]]+)\s+[\d.]+\s+Tf/.exec(da)?.[1];
  if (!name) return undefined;
  const ctx = doc.context;
  const dr = dictOf(ctx, dictOf(ctx, doc.catalog.get(PDFName.of("AcroForm")))?.get(PDFName.of("DR")));
  const fonts = dictOf(ctx, dr?.get(PDFName.of("Font")));
  const entry = fonts?.get(PDFName.of(name));
  return { name, font: dictOf(ctx, entry), ref: entry instanceof PDFRef ? entry : undefined };
}

/**
 * The TrueType file embedded for the field's own font (a simple TrueType
 * font or a composite one over a TrueType CID font), as bytes the writer can
 * embed again; nothing for other kinds.
 */
function ownFontFile(doc: PDFDocument, font: PDFDict): Uint8Array | undefined {
  const ctx = doc.context;
  let face: PDFDict | undefined = font;
  if (nameOf(ctx, font.get(PDFName.of("Subtype"))) === "Type0") {
    face = dictOf(ctx, arrayOf(ctx, font.get(PDFName.of("DescendantFonts")))?.get(0));
    if (nameOf(ctx, face?.get(PDFName.of("Subtype"))) !== "CIDFontType2") return undefined;
  } else if (nameOf(ctx, font.get(PDFName.of("Subtype"))) !== "TrueType") return undefined;
  const file = resolve(ctx, dictOf(ctx, face?.get(PDFName.of("FontDescriptor")))?.get(PDFName.of("FontFile2")));
  if (!(file instanceof PDFRawStream)) return undefined;
  try {
    return decodePDFRawStream(file).decode();
  } catch {
    return undefined;
  }
}

async function embedsAgain(bytes: Uint8Array, text: string): Promise<boolean> {
  try {
    const trial = await PDFDocument.create();
    trial.registerFontkit(fontkit);
    const font = await trial.embedFont(bytes, { subset: true });
    font.encodeText(text);
    await font.embed();
    return true;
  } catch {
    return false;
  }
}

function buttonLooks(doc: PDFDocument, field: PDFCheckBox | PDFRadioGroup, zapf: () => Promise<PDFFont>): Promise<void> {
  const acro = field.acroField;
  const value = nameOf(doc.context, acro.dict.get(PDFName.of("V")));
  const fieldDa = (acro as unknown as { getDefaultAppearance(): string | undefined }).getDefaultAppearance?.();
  const widgets = acro.getWidgets();
  return ensureButtonLooks(
    doc,
    widgets.map((w) => w.dict),
    field instanceof PDFCheckBox ? "check" : "radio",
    value,
    (dict) => widgets.find((w) => w.dict === dict)?.getDefaultAppearance() ?? fieldDa,
    zapf,
  );
}

async function refreshAppearance(
  doc: PDFDocument,
  field: PDFField,
  zapf: () => Promise<PDFFont>,
  helvetica: () => PDFFont,
  unicodeFont: (text: string) => Promise<PDFFont | undefined>,
  ownFont: (field: PDFField, text: string) => Promise<PDFFont | undefined>,
  flatten: boolean,
): Promise<void> {
  if (field instanceof PDFCheckBox || field instanceof PDFRadioGroup) {
    try {
      await buttonLooks(doc, field, zapf);
    } catch {
      cannotDraw(doc, field, flatten);
    }
    return;
  }
  if (!(field instanceof PDFTextField || field instanceof PDFDropdown || field instanceof PDFOptionList)) return;
  try {
    // The font embedded for the field, when it can show the value.
    const font = await ownFont(field, shownText(field));
    if (font) {
      field.defaultUpdateAppearances(font);
      return;
    }
  } catch {
    // Its file can't be embedded again; the standard faces and the job's fonts remain.
  }
  try {
    const own = ownStandardFont(doc, field);
    field.defaultUpdateAppearances(own && own !== StandardFonts.Helvetica ? await doc.embedFont(own) : helvetica());
    return;
  } catch {
    // The standard faces show only what WinAnsi encodes; try a font of the job.
  }
  try {
    const font = await unicodeFont(shownText(field));
    if (font) {
      field.defaultUpdateAppearances(font);
      return;
    }
  } catch {
    // Falls through to letting the viewer draw the value.
  }
  cannotDraw(doc, field, flatten);
}

/**
 * The fields by the names the renderer shows them under, the names the
 * editor's values carry: the partial names up the parent chain joined by
 * dots, a node without one left out, each decoded as the renderer does
 * (also UTF-8 with its mark). Fields that share a name are one field to the
 * renderer, so a value goes to each of them.
 */
function fieldsByShownName(doc: PDFDocument, fields: readonly PDFField[]): Map<string, PDFField[]> {
  const ctx = doc.context;
  const out = new Map<string, PDFField[]>();
  for (const field of fields) {
    const parts: string[] = [];
    const seen = new Set<PDFDict>();
    let node: PDFDict | undefined = field.acroField.dict;
    for (let step = 0; node && !seen.has(node) && step < maxParentSteps; step++) {
      seen.add(node);
      const t = resolve(ctx, node.get(PDFName.of("T")));
      if (t instanceof PDFString || t instanceof PDFHexString) parts.unshift(rendererText(t));
      node = dictOf(ctx, node.get(PDFName.of("Parent")));
    }
    const name = parts.join(".");
    const list = out.get(name);
    if (list) list.push(field);
    else out.set(name, [field]);
  }
  return out;
}

// A text string as the renderer decodes it: by its byte-order mark, else in
// PDFDocEncoding; language escapes (between two ESC characters) dropped.
function rendererText(s: PDFString | PDFHexString): string {
  const bytes = s.asBytes();
  const bom =
    bytes[0] === 0xfe && bytes[1] === 0xff ? "utf-16be" : bytes[0] === 0xff && bytes[1] === 0xfe ? "utf-16le" : bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf ? "utf-8" : null;
  let text: string;
  try {
    text = bom ? new TextDecoder(bom, { fatal: true }).decode(bytes.subarray(0, bom === "utf-8" ? bytes.length : bytes.length & ~1)) : s.decodeText();
  } catch {
    text = s.decodeText();
  }
  return text.replace(/\x1b[^\x1b]*(?:\x1b|$)/g, "");
}

/**
 * Sets the given values on the source's fields, refreshes what changed and,
 * with `flatten`, draws every widget into its page and removes the form.
 * `fonts` are the job's font files, used for values Helvetica can't show.
 */
export async function fillForm(
  doc: PDFDocument,
  pairs: readonly FormPair[],
  flatten: boolean,
  fonts?: Record<string, Uint8Array>,
): Promise<boolean> {
  // The writer drops a form's XFA as soon as it reads the form; it is put
  // back below while every value stays what it was.
  const acro = dictOf(doc.context, doc.catalog.get(PDFName.of("AcroForm")));
  const xfa = acro?.get(PDFName.of("XFA"));
  const keepXfa = () => {
    if (acro && xfa !== undefined) acro.set(PDFName.of("XFA"), xfa);
  };
  let form;
  let fields: PDFField[];
  try {
    form = doc.getForm();
    fields = form.getFields();
  } catch (err) {
    // Values the user typed would be lost without a word.
    if (pairs.length > 0) throw new ExportError(`The form field "${pairs[0]![0]}" can't be saved: the file's form can't be read (${errorText(err)}).`);
    keepXfa();
    return false;
  }
  if (fields.length === 0 && pairs.length === 0) {
    keepXfa();
    return false;
  }
  const byName = fieldsByShownName(doc, fields);
  const changed: PDFField[] = [];
  let valueChanged = false;
  for (const [name, value] of pairs) {
    const named = byName.get(name) ?? [];
    if (named.length === 0) {
      try {
        const field = form.getFieldMaybe(name);
        if (field) named.push(field);
      } catch {
        // Not a name the writer gives any field either.
      }
    }
    if (named.length === 0) throw new ExportError(`The form field "${name}" can't be saved: the writer can't find it in the file's form.`);
    for (const field of named) {
      try {
        const before = fieldValue(field);
        if (setField(field, value) && !changed.includes(field)) changed.push(field);
        const after = fieldValue(field);
        if (before === undefined || after !== before) valueChanged = true;
      } catch (err) {
        // Saving the old value in silence would lose what the user typed.
        if (err instanceof ExportError) throw err;
        throw new ExportError(`The form field "${name}" can't hold the value "${String(value)}": ${errorText(err)}`);
      }
    }
  }
  let helv: PDFFont | undefined;
  const helvetica = () => (helv ??= form.getDefaultFont());
  const embedded = new Map<string, Promise<PDFFont>>();
  let fontkitOn = false;
  const unicodeFont = async (text: string): Promise<PDFFont | undefined> => {
    for (const [key, bytes] of unicodeCandidates(fonts)) {
      if (!fontCoversText(bytes, text)) continue;
      if (!fontkitOn) {
        doc.registerFontkit(fontkit);
        fontkitOn = true;
      }
      let pending = embedded.get(key);
      if (!pending) {
        pending = doc.embedFont(bytes, { subset: true });
        embedded.set(key, pending);
      }
      try {
        return await pending;
      } catch {
        continue;
      }
    }
    return undefined;
  };
  const ownFiles = new Map<string, { bytes: Uint8Array | undefined; font?: Promise<PDFFont> }>();
  const ownFont = async (field: PDFField, text: string): Promise<PDFFont | undefined> => {
    const entry = ownFontEntry(doc, field);
    if (!entry?.font) return undefined;
    const key = entry.ref ? refKey(entry.ref) : `/${entry.name}`;
    let own = ownFiles.get(key);
    if (!own) {
      own = { bytes: ownFontFile(doc, entry.font) };
      ownFiles.set(key, own);
      // The writer embeds a font only when the file is written, where a file
      // it can't take again would fail the whole save: tried on its own first.
      if (own.bytes && !(await embedsAgain(own.bytes, text))) own.bytes = undefined;
    }
    // A file subset to the document's old text often lacks what was typed since.
    if (!own.bytes || !fontCoversText(own.bytes, text)) return undefined;
    if (!fontkitOn) {
      doc.registerFontkit(fontkit);
      fontkitOn = true;
    }
    own.font ??= doc.embedFont(own.bytes, { subset: true });
    return await own.font;
  };
  const zapf = zapfLoader(doc);
  for (const field of changed) await refreshAppearance(doc, field, zapf, helvetica, unicodeFont, ownFont, flatten);
  if (flatten) {
    // A button the file draws no state of would vanish from the page.
    for (const field of fields) {
      if (!(field instanceof PDFCheckBox || field instanceof PDFRadioGroup) || changed.includes(field)) continue;
      try {
        await buttonLooks(doc, field, zapf);
      } catch {
        // Left as the file has it: a widget without a look goes.
      }
    }
    flattenFormWidgets(doc);
  } else if (!valueChanged) keepXfa();
  return valueChanged;
}

// A field's value as text, to tell whether setting it changed anything;
// nothing when it can't be read.
function fieldValue(field: PDFField): string | undefined {
  try {
    if (field instanceof PDFTextField) return JSON.stringify(field.getText() ?? "");
    if (field instanceof PDFCheckBox) return String(field.isChecked());
    if (field instanceof PDFRadioGroup) return JSON.stringify(field.getSelected() ?? null);
    if (field instanceof PDFDropdown || field instanceof PDFOptionList) return JSON.stringify(field.getSelected());
  } catch {
    // Unreadable: counted as a change.
  }
  return undefined;
}

/**
 * Draws each widget's normal appearance into its page, like any flattened
 * annotation, and removes the widgets and the form. Widgets without an
 * appearance, and hidden ones, simply go.
 */
export function flattenFormWidgets(doc: PDFDocument): void {
  for (const page of doc.getPages()) {
    drawPageAnnotations(doc, page, (_, subtype) => (subtype === "Widget" ? "draw" : "keep"));
  }
  doc.catalog.delete(PDFName.of("AcroForm"));
}

const maxParentSteps = 32;

function fieldName(doc: PDFDocument, dict: PDFDict): string | undefined {
  return textOf(doc.context, dict.get(PDFName.of("T")));
}

// The form-dictionary entries the build makes from what is in the output;
// every other entry of the first form is kept as it is.
const ownedFormKeys = new Set(["Fields", "DA", "DR", "NeedAppearances", "XFA", "CO", "SigFlags"]);

/**
 * Gives the output one interactive form holding the root fields of the
 * widgets on its pages, and the fields of its sources that no page shows (a
 * hidden field holding a value other fields read). Root fields of different
 * sources that share a name are renamed, since viewers treat fields of one
 * name as one field; default resources of all sources are merged. The form
 * dictionary starts from the first source's and keeps its entries; the
 * calculation orders of all sources follow one another, and the signature
 * flags of any of them hold.
 *
 * `changed` are the sources where a field's value changed.
 */
export function mergeAcroForms(out: PDFDocument, sources: readonly SourcePages[], changed: ReadonlySet<SourcePages> = new Set()): void {
  const ctx = out.context;
  const roots: PDFRef[] = [];
  const seen = new Set<string>();
  const addRoot = (root: PDFRef) => {
    if (seen.has(refKey(root))) return;
    seen.add(refKey(root));
    roots.push(root);
  };
  for (const page of out.getPages()) {
    const annots = arrayOf(ctx, page.node.get(PDFName.of("Annots")));
    if (!annots) continue;
    for (let i = 0; i < annots.size(); i++) {
      const entry = annots.get(i);
      if (!(entry instanceof PDFRef)) continue;
      const dict = dictOf(ctx, entry);
      if (!dict || nameOf(ctx, dict.get(PDFName.of("Subtype"))) !== "Widget") continue;
      let root = entry;
      let node = dict;
      for (let step = 0; step < maxParentSteps; step++) {
        const parent = node.get(PDFName.of("Parent"));
        if (!(parent instanceof PDFRef)) break;
        const pd = dictOf(ctx, parent);
        if (!pd) break;
        root = parent;
        node = pd;
      }
      addRoot(root);
    }
  }
  for (const src of sources) {
    for (const ref of src.pagelessFields()) {
      const copied = src.copy(ref);
      if (copied instanceof PDFRef) addRoot(copied);
    }
  }
  const withForms = sources.filter((src) => dictOf(src.doc.context, src.doc.catalog.get(PDFName.of("AcroForm"))));
  // A form without fields of its own still holds what it says of the
  // document (a dynamic XFA form keeps everything in its packet).
  if (roots.length === 0 && withForms.length === 0) return;

  // Each name with the source it came from: fields of one name in one file
  // are one field there, and stay so.
  const names = new Map<string, number>();
  for (const root of roots) {
    const dict = dictOf(ctx, root)!;
    const name = fieldName(out, dict);
    if (name === undefined) continue;
    const from = sources.findIndex((s) => s.madeHere(root));
    const had = names.get(name);
    if (had === undefined || (had === from && from >= 0)) {
      names.set(name, from);
      continue;
    }
    let n = 2;
    while (names.has(`${name}_${n}`)) n++;
    const renamed = `${name}_${n}`;
    names.set(renamed, from);
    dict.set(PDFName.of("T"), PDFHexString.fromText(renamed));
  }

  const acro = PDFDict.withContext(ctx);
  const base = withForms[0];
  if (base) {
    const baseAcro = dictOf(base.doc.context, base.doc.catalog.get(PDFName.of("AcroForm")))!;
    for (const [key, value] of baseAcro.entries()) {
      if (ownedFormKeys.has(key.decodeText())) continue;
      const v = base.copy(value);
      if (v !== PDFNull) acro.set(key, v);
    }
    // An XFA form carries its own copy of every value, which readers that
    // know it show in place of the fields. It stays only while it still
    // says what the fields say: no value changed, and no other file's
    // fields joined them.
    const xfa = baseAcro.get(PDFName.of("XFA"));
    if (xfa !== undefined && !changed.has(base) && roots.every((r) => base.madeHere(r))) {
      const v = base.copy(xfa);
      if (v !== PDFNull) acro.set(PDFName.of("XFA"), v);
    }
  }
  acro.set(PDFName.of("Fields"), ctx.obj(roots));
  const order = PDFArray.withContext(ctx);
  const ordered = new Set<string>();
  let sigFlags: number | undefined;
  let dr: PDFDict | undefined;
  for (const src of withForms) {
    const srcAcro = dictOf(src.doc.context, src.doc.catalog.get(PDFName.of("AcroForm")))!;
    const da = srcAcro.get(PDFName.of("DA"));
    if (da !== undefined && acro.get(PDFName.of("DA")) === undefined) {
      const v = resolve(src.doc.context, da);
      acro.set(PDFName.of("DA"), v instanceof PDFString ? PDFString.of(v.asString()) : PDFString.of("/Helv 0 Tf 0 g"));
    }
    const srcDr = srcAcro.get(PDFName.of("DR"));
    if (srcDr !== undefined) dr = mergeResources(out, dr, dictOf(ctx, src.copy(srcDr)));
    if (resolve(src.doc.context, srcAcro.get(PDFName.of("NeedAppearances"))) === PDFBool.True) {
      acro.set(PDFName.of("NeedAppearances"), PDFBool.True);
    }
    // The calculation order names fields; those left behind drop out.
    const co = arrayOf(src.doc.context, srcAcro.get(PDFName.of("CO")));
    for (let i = 0; i < (co?.size() ?? 0); i++) {
      const v = src.copy(co!.get(i));
      if (!(v instanceof PDFRef) || ordered.has(refKey(v))) continue;
      ordered.add(refKey(v));
      order.push(v);
    }
    const flags = numberOf(src.doc.context, srcAcro.get(PDFName.of("SigFlags")));
    if (flags !== undefined && Number.isInteger(flags)) sigFlags = (sigFlags ?? 0) | flags;
  }
  if (order.size() > 0) acro.set(PDFName.of("CO"), order);
  if (sigFlags !== undefined) acro.set(PDFName.of("SigFlags"), PDFNumber.of(sigFlags));
  if (dr) acro.set(PDFName.of("DR"), dr);
  out.catalog.set(PDFName.of("AcroForm"), ctx.register(acro));
}

// Entries of later sources are added where the first has none of that name.
function mergeResources(out: PDFDocument, into: PDFDict | undefined, add: PDFDict | undefined): PDFDict | undefined {
  if (!add) return into;
  if (!into) return add;
  const ctx = out.context;
  for (const [key, value] of add.entries()) {
    const mine = into.get(key);
    if (mine === undefined) {
      into.set(key, value);
      continue;
    }
    const a = dictOf(ctx, mine);
    const b = dictOf(ctx, value);
    if (!a || !b) continue;
    // A shared sub-dictionary is made the merged one's own before it grows.
    const own = mine instanceof PDFRef ? (a.clone(ctx) as PDFDict) : a;
    for (const [k, v] of b.entries()) if (own.get(k) === undefined) own.set(k, v);
    if (own !== a) into.set(key, own);
  }
  return into;
}
