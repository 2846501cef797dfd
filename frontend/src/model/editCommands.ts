// The edit commands of the editor: objects added to pages, form values,
// retyped text, recognised text, decorations and document properties. Each
// builder captures what its revert restores when it is built, so apply and
// revert are pure and never look at the editor's state again.
import type { EditCommand } from "./history";
import type { Doc, FormValue } from "./model";
import type { Decorations, DocumentMeta, OcrPageText, OverlayObject, TextEdit } from "./records";

export function pageOverlays(doc: Doc, pageKey: string): OverlayObject[] {
  return doc.overlays[pageKey] ?? [];
}

// An empty list leaves no key behind, so a page without objects looks the
// same whether it never had any or lost its last one.
function withPageList<T>(map: Record<string, T[]>, pageKey: string, list: readonly T[]): Record<string, T[]> {
  const next = { ...map };
  if (list.length === 0) delete next[pageKey];
  else next[pageKey] = [...list];
  return next;
}

export function setPageOverlays(doc: Doc, pageKey: string, list: readonly OverlayObject[]): Doc {
  return { ...doc, overlays: withPageList(doc.overlays, pageKey, list) };
}

export function pageTextEdits(doc: Doc, pageKey: string): TextEdit[] {
  return doc.textEdits[pageKey] ?? [];
}

export function setPageTextEdits(doc: Doc, pageKey: string, list: readonly TextEdit[]): Doc {
  return { ...doc, textEdits: withPageList(doc.textEdits, pageKey, list) };
}

function counted(n: number, one: string, many: string): string {
  return n === 1 ? one : many.replace("<n>", String(n));
}

export function overlaysCommand(
  doc: Doc,
  label: string,
  pageKey: string,
  list: readonly OverlayObject[],
  mergeKey?: string,
): EditCommand {
  const before = [...pageOverlays(doc, pageKey)];
  const after = [...list];
  const command: EditCommand = {
    label,
    apply: (d) => setPageOverlays(d, pageKey, after),
    revert: (d) => setPageOverlays(d, pageKey, before),
  };
  if (mergeKey) command.mergeKey = mergeKey;
  return command;
}

export function addObjectCommand(doc: Doc, pageKey: string, object: OverlayObject): EditCommand {
  return overlaysCommand(doc, `Add ${object.kind}`, pageKey, [...pageOverlays(doc, pageKey), object]);
}

export function updateObjectsCommand(
  doc: Doc,
  pageKey: string,
  objects: readonly OverlayObject[],
  label: string,
  mergeKey?: string,
): EditCommand {
  const byId = new Map(objects.map((o) => [o.id, o]));
  const list = pageOverlays(doc, pageKey).map((o) => byId.get(o.id) ?? o);
  return overlaysCommand(doc, label, pageKey, list, mergeKey);
}

export function replaceOverlaysCommand(
  doc: Doc,
  pageKey: string,
  list: readonly OverlayObject[],
  label: string,
  mergeKey?: string,
): EditCommand {
  return overlaysCommand(doc, label, pageKey, list, mergeKey);
}

export function deleteObjectsCommand(doc: Doc, pageKey: string, ids: ReadonlySet<string>): EditCommand {
  const list = pageOverlays(doc, pageKey).filter((o) => o.locked || !ids.has(o.id));
  return overlaysCommand(doc, counted(ids.size, "Delete object", "Delete <n> objects"), pageKey, list);
}

export function combineCommands(label: string, commands: readonly EditCommand[]): EditCommand {
  const list = [...commands];
  return {
    label,
    apply: (d) => list.reduce((acc, c) => c.apply(acc), d),
    revert: (d) => list.reduceRight((acc, c) => c.revert(acc), d),
  };
}

export function fillFieldCommand(doc: Doc, fieldKey: string, value: FormValue): EditCommand {
  const had = Object.hasOwn(doc.formValues, fieldKey);
  const old = doc.formValues[fieldKey];
  return {
    label: "Fill form field",
    mergeKey: `form:${fieldKey}`,
    apply: (d) => ({ ...d, formValues: { ...d.formValues, [fieldKey]: value } }),
    revert: (d) => {
      const formValues = { ...d.formValues };
      if (had) formValues[fieldKey] = old!;
      else delete formValues[fieldKey];
      return { ...d, formValues };
    },
  };
}

export function editTextCommand(
  doc: Doc,
  pageKey: string,
  edit: TextEdit,
  label = "Edit text",
  mergeKey?: string,
): EditCommand {
  const before = [...pageTextEdits(doc, pageKey)];
  const at = before.findIndex((e) => e.id === edit.id);
  const after = at >= 0 ? before.map((e, i) => (i === at ? edit : e)) : [...before, edit];
  const command: EditCommand = {
    label,
    apply: (d) => setPageTextEdits(d, pageKey, after),
    revert: (d) => setPageTextEdits(d, pageKey, before),
  };
  if (mergeKey) command.mergeKey = mergeKey;
  return command;
}

export function revertTextCommand(doc: Doc, pageKey: string, editId: string): EditCommand {
  const before = [...pageTextEdits(doc, pageKey)];
  const after = before.filter((e) => e.id !== editId);
  return {
    label: "Revert text",
    apply: (d) => setPageTextEdits(d, pageKey, after),
    revert: (d) => setPageTextEdits(d, pageKey, before),
  };
}

export function setOcrTextCommand(doc: Doc, pages: Readonly<Record<string, OcrPageText>>): EditCommand {
  const old = doc.ocrText;
  const next = { ...(old ?? {}), ...pages };
  const n = Object.keys(pages).length;
  return {
    label: counted(n, "Make page searchable", "Make <n> pages searchable"),
    apply: (d) => ({ ...d, ocrText: next }),
    revert: (d) => {
      const out = { ...d };
      if (old) out.ocrText = old;
      else delete out.ocrText;
      return out;
    },
  };
}

function fieldCommand<K extends "decorations" | "meta">(doc: Doc, label: string, field: K, value: Doc[K]): EditCommand {
  const old = doc[field];
  const put = (d: Doc, v: Doc[K]): Doc => {
    const out = { ...d };
    if (v === undefined) delete out[field];
    else out[field] = v;
    return out;
  };
  return { label, apply: (d) => put(d, value), revert: (d) => put(d, old) };
}

export function decorationsCommand(doc: Doc, decorations: Decorations | undefined): EditCommand {
  return fieldCommand(
    doc,
    decorations ? "Page numbers & watermark" : "Remove page numbers & watermark",
    "decorations",
    decorations,
  );
}

export function metaCommand(doc: Doc, meta: DocumentMeta): EditCommand {
  return fieldCommand(doc, "Document properties", "meta", meta);
}
