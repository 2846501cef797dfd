// @vitest-environment jsdom
// An editable combo box, drawn by the renderer as a list that takes no
// typing, becomes a text field offering the choices, in the list's place.
import { describe, expect, it } from "vitest";

import { inputFormValue, isEditableCombo, typableCombo } from "../src/editor/layers/FormLayer";

const combo = {
  id: "7R",
  fieldName: "City",
  fieldType: "Ch",
  combo: true,
  fieldFlags: (1 << 17) | (1 << 18),
  options: [
    { exportValue: "PAR", displayValue: "Paris" },
    { exportValue: "Rome", displayValue: "Rome" },
  ],
};

describe("editable combo boxes", () => {
  it.each([
    ["an editable combo box", combo, true],
    ["a combo box without the edit flag", { ...combo, fieldFlags: 1 << 17 }, false],
    ["a read-only one", { ...combo, readOnly: true }, false],
    ["a list box", { ...combo, combo: false }, false],
    ["a text field with the same bit", { ...combo, fieldType: "Tx" }, false],
  ])("%s: typable %s", (_, w, want) => {
    expect(isEditableCombo(w)).toBe(want);
  });

  it("takes the list's place, id, look and value, offers its choices and gives what is typed", () => {
    const layer = document.createElement("div");
    const select = document.createElement("select");
    select.setAttribute("data-element-id", "7R");
    select.className = "combo";
    select.style.fontSize = "9px";
    select.title = "Your city";
    layer.append(select, document.createElement("span"));
    const input = typableCombo(select, combo, ["Rome"]);
    expect(layer.firstElementChild).toBe(input);
    expect(select.isConnected).toBe(false);
    expect([input.getAttribute("data-element-id"), input.className, input.style.fontSize, input.title, input.value]).toEqual([
      "7R",
      "combo",
      "9px",
      "Your city",
      "Rome",
    ]);
    const list = layer.querySelector<HTMLDataListElement>(`datalist#${input.getAttribute("list")}`)!;
    expect([...list.querySelectorAll("option")].map((o) => [o.value, o.getAttribute("label")])).toEqual([
      ["PAR", "Paris"],
      ["Rome", null],
    ]);
    input.value = "Lyon";
    expect(inputFormValue(input, combo)).toBe("Lyon");
    // No stored value: an empty field.
    const bare = document.createElement("select");
    layer.append(bare);
    expect(typableCombo(bare, combo, undefined).value).toBe("");
  });
});
