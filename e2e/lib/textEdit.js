// Retyping a page's own text in the real window: the text-editing tool (with
// its first-use notice answered) and a run of the page retyped in place.
import { Key } from "selenium-webdriver";

/** Chooses the text-editing tool and waits for the page's runs to press. */
export async function startTextEditing(d) {
  await (await d.findElement({ css: "button[data-tool=edittext]" })).click();
  await d.wait(
    () => d.executeScript(`const t = document.querySelector(".modal-backdrop .modal-title"); return t && t.textContent === "Editing existing text"`),
    10000,
    "no notice about edited text",
  );
  await (await d.findElement({ xpath: `//div[contains(@class,"modal-backdrop")]//button[text()="Got it"]` })).click();
  await d.wait(() => d.executeScript(`return !!document.querySelector(".viewer .te-run")`), 20000, "no runs to press");
}

/** Presses the first run, types `text` over it and waits until its cover shows it. */
export async function retypeRun(d, text) {
  await (await d.findElement({ css: ".viewer .te-run" })).click();
  await d.wait(() => d.executeScript(`return document.activeElement?.classList.contains("te-edit")`), 10000, "no run editor");
  await d.actions().sendKeys(text, Key.ENTER).perform();
  await d.wait(
    () => d.executeScript(`return [...document.querySelectorAll(".viewer .te-cover .te-text")].map((t) => t.textContent).join()`).then((t) => t === text),
    10000,
    "the cover never showed the new text",
  );
}
