// Form values between the document and the renderer's widgets: the value a
// widget's PDF holds, and the record the renderer's annotation storage keeps
// for a widget when a form value is shown in it. Pure: no DOM, no renderer.
import type { FormValue } from "./model";

// What the renderer reports of a widget (annotation data of type 20).
export interface FormWidget {
  id: string;
  fieldName: string;
  fieldType?: string;
  checkBox?: boolean;
  radioButton?: boolean;
  // A radio button's export value.
  buttonValue?: unknown;
  // The value stored in the PDF.
  fieldValue?: unknown;
}

export interface StorageRecord {
  value: boolean | string | string[];
}

/** The value the PDF itself holds for the widget's field. */
export function fieldDefaultValue(w: FormWidget): FormValue {
  const v = w.fieldValue;
  if (w.checkBox) return v !== undefined && v !== null && v !== "" && v !== "Off" && v !== false;
  if (w.radioButton) return typeof v === "string" ? v : "";
  if (w.fieldType === "Ch") {
    if (Array.isArray(v)) return v.map(String);
    return v === undefined || v === null ? [] : [String(v)];
  }
  return typeof v === "string" ? v : "";
}

/** The renderer's storage record that shows `value` in the widget. */
export function fieldStorageValue(w: FormWidget, value: FormValue): StorageRecord {
  if (w.radioButton) return { value: value === w.buttonValue };
  if (w.checkBox) return { value: value === true || (typeof value === "string" && value !== "Off" && value !== "") };
  if (w.fieldType === "Ch") return { value: Array.isArray(value) ? [...value] : [String(value)] };
  return { value: String(value) };
}

export function sameFieldValue(stored: unknown, wanted: StorageRecord): boolean {
  const value = stored && typeof stored === "object" ? (stored as { value?: unknown }).value : undefined;
  return JSON.stringify(value) === JSON.stringify(wanted.value);
}

/** A stored record's value as `fieldStorageValue` would write it: the renderer keeps one chosen option as a text. */
export function storedFieldValue(w: FormWidget, stored: unknown): StorageRecord | null {
  if (!stored || typeof stored !== "object" || !("value" in stored)) return null;
  const value = (stored as { value: unknown }).value;
  if (w.fieldType === "Ch" && !Array.isArray(value)) {
    return { value: value === null || value === undefined ? [] : [String(value)] };
  }
  return { value: value as StorageRecord["value"] };
}

export interface WidgetSync {
  // New storage records, by widget id.
  writes: [id: string, record: StorageRecord][];
  // The layer must be built again to show them (or a copy that shows an old value).
  rebuild: boolean;
}

/**
 * What a page's widgets need when the document's form values change. Every
 * widget of a field follows its one value: a widget nothing was stored for
 * shows its PDF's value, so it too is written when the field was filled on
 * another widget (on another page). `shown` gives what a widget's input
 * shows now, undefined when it has none.
 */
export function syncWidgets(
  widgets: readonly FormWidget[],
  valueOf: (w: FormWidget) => FormValue | undefined,
  stored: (id: string) => unknown,
  shown: (id: string) => unknown,
): WidgetSync {
  const writes: [string, StorageRecord][] = [];
  let rebuild = false;
  for (const w of widgets) {
    const wanted = fieldStorageValue(w, valueOf(w) ?? fieldDefaultValue(w));
    const record = storedFieldValue(w, stored(w.id)) ?? fieldStorageValue(w, fieldDefaultValue(w));
    if (!sameFieldValue(record, wanted)) {
      writes.push([w.id, wanted]);
      rebuild = true;
      continue;
    }
    // The same widget shown twice (a duplicated page) shares its record, so
    // the storage can be right while one copy still shows the old value.
    const now = shown(w.id);
    if (now !== undefined && JSON.stringify(now) !== JSON.stringify(wanted.value)) rebuild = true;
  }
  return { writes, rebuild };
}
