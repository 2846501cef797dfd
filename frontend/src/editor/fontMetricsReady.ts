// fontkit and the standard faces' width tables are a megabyte of script that
// drawing a page never needs, so the editor loads them when a layer that
// measures text first shows: the layers that draw or edit added objects and
// decorations come once they are in (`withFontMetrics`), and everything that
// measures runs inside those layers, or awaits `loadFontMetricsLib`.
import { createElement, useSyncExternalStore, type FunctionComponent } from "react";

import type * as FontMetricsModule from "../model/fontMetrics";

export type FontMetricsLib = typeof FontMetricsModule;

let lib: FontMetricsLib | null = null;
let loading: Promise<FontMetricsLib> | null = null;
const listeners = new Set<() => void>();

/** Loads the measuring functions once; a failed load is tried again on the next call. */
export function loadFontMetricsLib(): Promise<FontMetricsLib> {
  loading ??= import("../model/fontMetrics").then(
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

/** True once the measuring functions are in; the first call starts loading them. */
export function useFontMetricsReady(): boolean {
  const ready = useSyncExternalStore(subscribe, isLoaded);
  if (!ready) loadFontMetricsLib().catch(() => {});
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
