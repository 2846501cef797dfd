// The page's form fields as real inputs, through the renderer's annotation
// layer with scripting off, kept in step with the document's form values
// both ways: a typed, ticked or chosen value becomes a fill command, and
// undo, redo or a value changed elsewhere shows in the fields.
import { useEffect, useRef, useState } from "react";
import type { CSSProperties } from "react";

import { useOpenDocuments } from "../../core/docs/documents";
import { getPageProxy } from "../../core/loader";
import { pdfjsLib } from "../../core/renderer/pdfjs";
import { fillFieldCommand } from "../../model/editCommands";
import { fieldStorageValue, syncWidgets, type FormWidget } from "../../model/formFields";
import { cropRenderOffset } from "../../model/geometry";
import { formValueKey, pageGeometry, type Doc, type FormValue, type Rotation, type SrcPageRef } from "../../model/model";

export interface FormLayerProps {
  session: Doc;
  pageRef: SrcPageRef;
  k: number;
  rotation: Rotation;
  visible: boolean;
}

const widgetType = 20;
const linkType = 2;

// No annotation in the form layer may navigate or open anything: links
// belong to the link layer.
export const inertLinkService = {
  externalLinkTarget: 0,
  externalLinkRel: "noopener noreferrer nofollow",
  externalLinkEnabled: false,
  isInPresentationMode: false,
  pagesCount: 0,
  page: 1,
  rotation: 0,
  addLinkAttributes(link: HTMLAnchorElement) {
    link.removeAttribute("href");
  },
  getDestinationHash: () => "#",
  getAnchorUrl: () => "#",
  goToDestination() {},
  goToPage() {},
  executeNamedAction() {},
  executeSetOCGState() {},
  navigateTo() {},
  setHash() {},
};

// Radio buttons of one name form one group across the whole window, so a
// group shown on two pages (or a page shown twice) would uncheck the other
// page's buttons; each layer's buttons get a name of their own.
let layerSerial = 0;

// A combo box whose field flags allow a value of one's own (bit 19, "Edit").
const editFlag = 1 << 18;

type ChoiceWidget = FormWidget & {
  combo?: boolean;
  fieldFlags?: number;
  readOnly?: boolean;
  options?: { exportValue: string; displayValue: string }[];
};

export function isEditableCombo(w: ChoiceWidget): boolean {
  return w.fieldType === "Ch" && w.combo === true && !w.readOnly && ((w.fieldFlags ?? 0) & editFlag) !== 0;
}

/**
 * The renderer draws an editable combo box as a plain list that takes no
 * typing: it becomes a text input offering the field's choices, keeping the
 * list's place, look and element id, so its value is handled as the list's.
 */
export function typableCombo(select: HTMLSelectElement, w: ChoiceWidget, value: unknown): HTMLInputElement {
  const doc = select.ownerDocument;
  const input = doc.createElement("input");
  input.type = "text";
  const listId = `${select.getAttribute("data-element-id") ?? w.id}-choices`;
  input.setAttribute("list", listId);
  input.setAttribute("data-element-id", select.getAttribute("data-element-id") ?? w.id);
  input.className = select.className;
  input.style.cssText = select.style.cssText;
  input.name = select.name;
  input.title = select.title;
  input.tabIndex = select.tabIndex;
  input.value = Array.isArray(value) ? String(value[0] ?? "") : typeof value === "string" ? value : "";
  const list = doc.createElement("datalist");
  list.id = listId;
  for (const o of w.options ?? []) {
    const option = doc.createElement("option");
    option.value = o.exportValue;
    if (o.displayValue !== o.exportValue) option.label = o.displayValue;
    list.appendChild(option);
  }
  select.replaceWith(input, list);
  return input;
}

/** The value an input of a widget now shows, in the annotation storage's terms. */
function shownValue(el: Element): unknown {
  if (el instanceof HTMLInputElement && (el.type === "checkbox" || el.type === "radio")) return el.checked;
  // An editable combo box's typed value is its one choice.
  if (el instanceof HTMLInputElement && el.hasAttribute("list")) return [el.value];
  // The renderer's hidden blank entry of a combo box stands for no choice.
  if (el instanceof HTMLSelectElement) return [...el.selectedOptions].filter((o) => !o.hidden).map((o) => o.value);
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) return el.value;
  return undefined;
}

/** The form value an input's event carries, or null when it carries none. */
export function inputFormValue(el: EventTarget | null, w: FormWidget): FormValue | null {
  if (el instanceof HTMLInputElement && el.type === "checkbox") return el.checked;
  if (el instanceof HTMLInputElement && el.type === "radio") {
    // Unchecking follows from checking another button of the group.
    if (!el.checked) return null;
    return typeof w.buttonValue === "string" ? w.buttonValue : "";
  }
  if (el instanceof HTMLSelectElement) {
    return el.multiple ? [...el.selectedOptions].map((o) => o.value) : el.value;
  }
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) return el.value;
  return null;
}

function sourceValuesText(doc: Doc, srcId: string): string {
  const prefix = `${srcId}::`;
  return JSON.stringify(
    Object.keys(doc.formValues)
      .filter((key) => key.startsWith(prefix))
      .sort()
      .map((key) => [key, doc.formValues[key]]),
  );
}

export function FormLayer({ session, pageRef, k, rotation, visible }: FormLayerProps) {
  const { exec } = useOpenDocuments();
  const source = session.sources[pageRef.srcId];
  const layerRef = useRef<HTMLDivElement>(null);
  const widgets = useRef<FormWidget[]>([]);
  const [refresh, setRefresh] = useState(0);
  const [serial] = useState(() => ++layerSerial);
  const now = useRef(session);
  now.current = session;

  useEffect(() => {
    const div = layerRef.current;
    if (!div) return;
    if (!visible || !source) {
      div.replaceChildren();
      widgets.current = [];
      return;
    }
    let live = true;
    (async () => {
      const page = await getPageProxy(source.pdf, pageRef.srcIndex);
      const annotations = (await page.getAnnotations({ intent: "display" })) as (FormWidget & {
        annotationType: number;
      })[];
      if (!live) return;
      const list = annotations.filter((a) => a.annotationType === widgetType && !!a.fieldName);
      widgets.current = list;
      if (list.length === 0) {
        div.replaceChildren();
        return;
      }
      const storage = source.pdf.annotationStorage;
      const values = now.current.formValues;
      for (const w of list) {
        const key = formValueKey(pageRef.srcId, w.fieldName);
        if (Object.hasOwn(values, key)) storage.setValue(w.id, fieldStorageValue(w, values[key]!));
      }
      const viewport = page.getViewport({ scale: k, rotation }).clone({ dontFlip: true });
      div.replaceChildren();
      const layer = new pdfjsLib.AnnotationLayer({
        div,
        page,
        viewport,
        annotationStorage: storage,
        // The renderer only calls what it needs of a link service; ours opens nothing.
        linkService: inertLinkService as never,
        accessibilityManager: null,
        annotationCanvasMap: null,
        annotationEditorUIManager: null,
        structTreeLayer: null,
        commentManager: null,
      } as never);
      await layer.render({
        annotations: annotations.filter((a) => a.annotationType !== linkType),
        viewport,
        div,
        page,
        linkService: inertLinkService as never,
        renderForms: true,
        annotationStorage: storage,
        imageResourcesPath: "",
        enableScripting: false,
        hasJSActions: false,
        fieldObjects: null,
      } as never);
      if (!live) return;
      for (const w of list as ChoiceWidget[]) {
        if (!isEditableCombo(w)) continue;
        const select = div.querySelector(`select[data-element-id="${CSS.escape(w.id)}"]`);
        if (select instanceof HTMLSelectElement) typableCombo(select, w, (storage.getValue(w.id, { value: w.fieldValue }) as { value?: unknown }).value);
      }
      for (const radio of div.querySelectorAll<HTMLInputElement>("input[type=radio]")) {
        radio.name = `${radio.name}\u0001${serial}`;
      }
    })().catch((err) => {
      if (live) console.error("form layer", err);
    });
    return () => {
      live = false;
    };
  }, [source, pageRef.srcId, pageRef.srcIndex, k, rotation, visible, refresh, serial]);

  // From the document to the fields: undo, redo and values changed elsewhere.
  const valuesText = sourceValuesText(session, pageRef.srcId);
  useEffect(() => {
    const div = layerRef.current;
    if (!source || !div || widgets.current.length === 0) return;
    const storage = source.pdf.annotationStorage;
    const values = now.current.formValues;
    const { writes, rebuild } = syncWidgets(
      widgets.current,
      (w) => values[formValueKey(pageRef.srcId, w.fieldName)],
      (id) => storage.getRawValue(id),
      (id) => {
        const el = div.querySelector(`[data-element-id="${CSS.escape(id)}"]`);
        return el ? shownValue(el) : undefined;
      },
    );
    for (const [id, record] of writes) storage.setValue(id, record);
    if (rebuild) setRefresh((n) => n + 1);
  }, [valuesText, source, pageRef.srcId]);

  // From the fields to the document.
  useEffect(() => {
    const div = layerRef.current;
    if (!div) return;
    const onValue = (e: Event) => {
      const target = e.target as Element | null;
      const id = target?.getAttribute?.("data-element-id");
      const w = id ? widgets.current.find((x) => x.id === id) : undefined;
      if (!w) return;
      const value = inputFormValue(target, w);
      if (value === null) return;
      const doc = now.current;
      const key = formValueKey(pageRef.srcId, w.fieldName);
      if (JSON.stringify(value) === JSON.stringify(doc.formValues[key])) return;
      // A box or button says "input" before the renderer's own handler stores
      // the click on "change": stored first here, the fill finds the fields
      // showing their value and doesn't build the layer again under the
      // pointer (which lost the click's focus and showed a stale copy).
      const storage = source?.pdf.annotationStorage;
      if (storage) {
        for (const x of widgets.current) if (x.fieldName === w.fieldName) storage.setValue(x.id, fieldStorageValue(x, value));
      }
      exec(doc.id, fillFieldCommand(doc, key, value));
    };
    div.addEventListener("input", onValue);
    div.addEventListener("change", onValue);
    return () => {
      div.removeEventListener("input", onValue);
      div.removeEventListener("change", onValue);
    };
  }, [exec, pageRef.srcId, source]);

  const g = pageGeometry(session, pageRef);
  const off = pageRef.crop ? cropRenderOffset(g) : { x: 0, y: 0 };
  const style = {
    left: -off.x * k,
    top: -off.y * k,
    "--total-scale-factor": k,
    "--scale-factor": k,
    "--scale-round-x": "1px",
    "--scale-round-y": "1px",
  } as CSSProperties;
  return (
    <div
      className="form-clip"
      // Plain keys type or choose in the field; with Ctrl they are the program's (Ctrl+S saves).
      onKeyDown={(e) => {
        if (!e.ctrlKey && !e.metaKey) e.stopPropagation();
      }}
    >
      <div ref={layerRef} className="annotationLayer form-layer" style={style} />
    </div>
  );
}
