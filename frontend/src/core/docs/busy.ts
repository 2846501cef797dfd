// The busy flag: up while any operation of the store, or work outside it, runs.

import { createContext, useCallback, useContext, useMemo, useRef, useState } from "react";

import { inProvider } from "./inProvider";

export interface BusyState {
  busy: boolean;
  setBusy(busy: boolean): void;
}

export const BusyContext = createContext<BusyState | null>(null);

/** The busy flag alone. */
export function useBusy(): BusyState {
  return inProvider(useContext(BusyContext), "useBusy");
}

export interface BusySlots extends BusyState {
  /** Holds the flag up until the returned function is called (once; later calls do nothing). */
  begin(): () => void;
}

/**
 * `busy` is true while any running operation is unfinished: opening and
 * saving each hold one slot, so an open that ends while a save waits for its
 * dialog can't clear the flag and let a second save start. `setBusy` holds
 * one more slot for work outside the store. The functions never change.
 */
export function useBusySlots(): BusySlots {
  const running = useRef(0);
  const external = useRef(false);
  const [busy, setBusyState] = useState(false);
  const showBusy = useCallback(() => setBusyState(running.current > 0 || external.current), []);
  const begin = useCallback(() => {
    running.current += 1;
    showBusy();
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      running.current -= 1;
      showBusy();
    };
  }, [showBusy]);
  const setBusy = useCallback(
    (on: boolean) => {
      external.current = on;
      showBusy();
    },
    [showBusy],
  );
  return useMemo(() => ({ busy, setBusy, begin }), [busy, setBusy, begin]);
}
