// Under WebDriver only (navigator.webdriver), the end-to-end tests reach the
// document core through `window.__vnoCore`: the same loader, decoders and
// worker client the screens use, in the real webview with the real assets.
// Nothing here exists for a user's session.

import { errorText } from "./host";

const summaries = () => import("./automationSummaries");

// Settles as a plain record so WebDriver can carry the outcome either way.
type Settled<T> = { ok: true; value: T } | { ok: false; error: string; name: string; stack?: string };

function settle<T>(p: Promise<T>): Promise<Settled<T>> {
  return p.then(
    (value) => ({ ok: true as const, value }),
    (e: unknown) => ({
      ok: false as const,
      error: errorText(e),
      name: e instanceof Error ? e.name : typeof e,
      stack: e instanceof Error ? e.stack : undefined,
    }),
  );
}

declare global {
  interface Window {
    __vnoCore?: Record<string, (...args: never[]) => unknown>;
  }
}

export function installAutomationProbe(): void {
  if (typeof navigator === "undefined" || !navigator.webdriver) return;
  window.__vnoCore = {
    openSummary: (path: string) => settle(summaries().then((m) => m.openSummary(path))),
    pageBoxesSummary: (path: string) => settle(summaries().then((m) => m.pageBoxesSummary(path))),
    imageSummary: (path: string) => settle(summaries().then((m) => m.imageSummary(path))),
    imagePageSummary: (path: string) => settle(summaries().then((m) => m.imagePageSummary(path))),
    plainSummary: (path: string) => settle(summaries().then((m) => m.plainSummary(path))),
    countPages: (path: string) => settle(summaries().then((m) => m.countPagesOf(path))),
  };
}
