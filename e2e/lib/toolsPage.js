// Driving the tools page: its buttons by their text, its tabs, its fields by
// their labels and the toast that reports a run.
import assert from "node:assert/strict";

import { showPage } from "./app.js";

export async function click(d, text, scope = ".tool-panel") {
  const ok = await d.executeScript(
    // Shown buttons only: a panel whose job runs stays, hidden, beside the shown one.
    `const b = [...document.querySelectorAll(arguments[1] + " button")].find((b) => b.textContent === arguments[0] && b.offsetParent !== null);
     if (!b || b.disabled) return false; b.click(); return true;`,
    text,
    scope,
  );
  assert.ok(ok, `no enabled button "${text}"`);
}

// Through Home, so the panel starts afresh.
export async function openTool(d, label) {
  for (const page of ["Home", "Tools"]) await showPage(d, page);
  await click(d, label, ".tool-tabs");
}

export const toast = (d) => d.executeScript(`const t = document.querySelector(".toast-text"); return t ? t.textContent : null;`);

export async function waitToast(d, pattern, ms = 30000) {
  let last = null;
  await d.wait(async () => pattern.test((last = await toast(d)) ?? ""), ms).catch(() => {
    throw new Error(`toast never matched ${pattern}; last: ${last}`);
  });
  return last;
}

export const dismissToast = (d) => d.executeScript(`const b = document.querySelector(".toast button"); if (b) b.click();`);

export async function setInput(d, label, text) {
  const field = await d.findElement({ css: `.tool-panel input[aria-label="${label}"]` });
  await field.clear();
  await field.sendKeys(text);
}
