// Cancelled long work: one error shape that callers tell from a failure.

export function abortError(message = "Cancelled"): Error {
  const err = new Error(message);
  err.name = "AbortError";
  return err;
}

export function isAbortError(err: unknown): boolean {
  return !!err && typeof err === "object" && (err as { name?: unknown }).name === "AbortError";
}

/** Fails with the abort error when the signal is set; a no-op without one. */
export function throwIfAborted(signal: AbortSignal | undefined, message = "Cancelled"): void {
  if (signal?.aborted) throw abortError(message);
}
