// fontkit and the standard faces' width tables are a megabyte of script that
// drawing a page never needs, so the editor loads them when a layer that
// measures text first shows, though never before the start's first picture,
// whose drawing their parsing would hold up: the layers that draw or edit
// added objects and decorations come once they are in (`withFontMetrics`),
// and everything that measures runs inside those layers, or awaits
// `loadFontMetricsLib`.
import { createElement, useSyncExternalStore, type FunctionComponent } from "react";

import { afterStartupOpen } from "../../core/launchOpen";
import type * as FontMetricsModule from "../../model/text/fontMetrics";

export type FontMetricsLib = typeof FontMetricsModule;

let lib: FontMetricsLib | null = null;
let loading: Promise<FontMetricsLib> | null = null;
const listeners = new Set<() => void>();

/** Loads the measuring functions once; a failed load is tried again on the next call. */
export function loadFontMetricsLib(): Promise<FontMetricsLib> {
  loading ??= import("../../model/text/fontMetrics").then(
    (m) => {
      lib = m;
      for (const listener of [...listeners]) listener();
      return m;
    },
    (e: unknown) => {
      loading = null;
      throw e;
    },
  );
  return loading;
}

/** The measuring functions, for code that runs only once they are loaded. */
export function fontMetricsLib(): FontMetricsLib {
  if (!lib) throw new Error("font metrics used before they were loaded");
  return lib;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

const isLoaded = () => lib !== null;
let asked = false;

/** True once the measuring functions are in; the first call has them loaded after the start's first picture. */
export function useFontMetricsReady(): boolean {
  const ready = useSyncExternalStore(subscribe, isLoaded);
  if (!ready && !asked) {
    asked = true;
    afterStartupOpen(() => {
      loadFontMetricsLib().catch(() => {
        asked = false;
      });
    });
  }
  return ready;
}

/** `Component`, drawn once the measuring functions are in (nothing before). */
export function withFontMetrics<P extends object>(Component: FunctionComponent<P>): FunctionComponent<P> {
  function Measured(props: P) {
    return useFontMetricsReady() ? createElement(Component, props) : null;
  }
  Measured.displayName = `withFontMetrics(${Component.name})`;
  return Measured;
}
