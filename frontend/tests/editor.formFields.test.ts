import { describe, expect, it } from "vitest";

import { fieldDefaultValue, fieldStorageValue, sameFieldValue, storedFieldValue, syncWidgets, type FormWidget } from "../src/model/formFields";
import type { FormValue } from "../src/model/model";

const text: FormWidget = { id: "1R", fieldName: "Name", fieldType: "Tx" };
const check: FormWidget = { id: "2R", fieldName: "Agree", fieldType: "Btn", checkBox: true };
const radio: FormWidget = { id: "3R", fieldName: "Pick", fieldType: "Btn", radioButton: true, buttonValue: "b" };
const choice: FormWidget = { id: "4R", fieldName: "List", fieldType: "Ch" };

describe("form values and the renderer's widgets", () => {
  it.each<[string, FormWidget, unknown, FormValue]>([
    ["text with a value", text, "Ann", "Ann"],
    ["text without one", text, undefined, ""],
    ["text given a non-text", text, 5, ""],
    ["check box on", check, "Yes", true],
    ["check box set to Off", check, "Off", false],
    ["check box unset", check, undefined, false],
    ["radio group's chosen value", radio, "b", "b"],
    ["radio group with none", radio, null, ""],
    ["choice of one", choice, "Dolor", ["Dolor"]],
    ["choice of several", choice, ["Ipsum", "Amet"], ["Ipsum", "Amet"]],
    ["choice with none", choice, undefined, []],
  ])("the PDF's own value: %s", (_name, w, fieldValue, expected) => {
    expect(fieldDefaultValue({ ...w, fieldValue })).toEqual(expected);
  });

  it.each<[string, FormWidget, FormValue, unknown]>([
    ["radio: this button's value", radio, "b", true],
    ["radio: another button's value", radio, "a", false],
    ["radio: none chosen", radio, "", false],
    ["check box: true", check, true, true],
    ["check box: false", check, false, false],
    ["check box: an export value", check, "Yes", true],
    ["check box: Off", check, "Off", false],
    ["check box: the empty text", check, "", false],
    ["choice: a list", choice, ["a", "b"], ["a", "b"]],
    ["choice: one text", choice, "a", ["a"]],
    ["text: a text", text, "Ann", "Ann"],
    ["text: a flag", text, true, "true"],
  ])("the stored record of %s", (_name, w, value, expected) => {
    expect(fieldStorageValue(w, value)).toEqual({ value: expected });
  });

  it("compares stored records by their values, and reads one chosen option as a list", () => {
    expect(sameFieldValue({ value: ["a"], formattedValue: "x" }, { value: ["a"] })).toBe(true);
    expect(sameFieldValue({ value: "a" }, { value: ["a"] })).toBe(false);
    expect(sameFieldValue(undefined, { value: "" })).toBe(false);
    // The renderer stores a single choice as a bare text.
    expect(storedFieldValue(choice, { value: "a" })).toEqual({ value: ["a"] });
    expect(storedFieldValue(choice, { value: null })).toEqual({ value: [] });
    expect(storedFieldValue(text, { value: "a" })).toEqual({ value: "a" });
    expect(storedFieldValue(text, {})).toBeNull();
  });
});

describe("widgets following the document's form values", () => {
  // Two widgets of one field, on two pages, and a check box.
  const here: FormWidget = { ...text, id: "10R", fieldValue: "" };
  const there: FormWidget = { ...text, id: "20R", fieldValue: "" };
  const box: FormWidget = { ...check, fieldValue: "Off" };
  const run = (values: Record<string, FormValue>, stored: Record<string, unknown>, shown: Record<string, unknown> = {}) =>
    syncWidgets([here, there, box], (w) => values[w.fieldName], (id) => stored[id], (id) => shown[id]);

  it.each<[string, Record<string, FormValue>, Record<string, unknown>, Record<string, unknown>, [string, unknown][], boolean]>([
    ["a value typed in one widget is written into the other, which had nothing stored", { Name: "Ann" }, { "10R": { value: "Ann" } }, { "10R": "Ann" }, [["20R", { value: "Ann" }]], true],
    ["undo back to the PDF's value rewrites both", {}, { "10R": { value: "Ann" }, "20R": { value: "Ann" } }, {}, [["10R", { value: "" }], ["20R", { value: "" }]], true],
    ["nothing stored and nothing typed needs nothing", {}, {}, {}, [], false],
    ["a ticked box the renderer stored already needs nothing", { Agree: true }, { "2R": { value: true } }, { "2R": true }, [], false],
    ["a copy of the widget still showing an old text is rebuilt", { Name: "Ann" }, { "10R": { value: "Ann" }, "20R": { value: "Ann" } }, { "20R": "" }, [], true],
  ])("%s", (_name, values, stored, shown, writes, rebuild) => {
    expect(run(values, stored, shown)).toEqual({ writes, rebuild });
  });
});
