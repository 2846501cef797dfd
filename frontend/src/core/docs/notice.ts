// The notice line: one notice at a time, an info notice going by itself.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";

import { inProvider } from "./inProvider";

export interface Toast {
  kind: "info" | "error";
  text: string;
}

/** How long an info notice stays. */
export const infoToastMs = 3500;

export interface NoticeState {
  toast: Toast | null;
  notify(text: string, kind?: Toast["kind"]): void;
  /** Takes the notice away; with a kind, only a notice of that kind. */
  clearToast(kind?: Toast["kind"]): void;
}

export const NoticeContext = createContext<NoticeState | null>(null);

/** The notice line alone. */
export function useNotice(): NoticeState {
  return inProvider(useContext(NoticeContext), "useNotice");
}

/** The provider's notice line; `notify` and `clearToast` never change. */
export function useNoticeLine(): NoticeState {
  const [toast, setToast] = useState<Toast | null>(null);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const clearToast = useCallback((kind?: Toast["kind"]) => {
    setToast((t) => {
      if (!t || (kind !== undefined && t.kind !== kind)) return t;
      if (toastTimer.current) clearTimeout(toastTimer.current);
      toastTimer.current = null;
      return null;
    });
  }, []);
  const notify = useCallback((text: string, kind: Toast["kind"] = "info") => {
    if (toastTimer.current) clearTimeout(toastTimer.current);
    toastTimer.current = null;
    setToast({ kind, text });
    if (kind === "info") {
      toastTimer.current = setTimeout(() => {
        toastTimer.current = null;
        setToast(null);
      }, infoToastMs);
    }
  }, []);

  useEffect(
    () => () => {
      if (toastTimer.current) clearTimeout(toastTimer.current);
    },
    [],
  );

  return useMemo(() => ({ toast, notify, clearToast }), [toast, notify, clearToast]);
}
