// Time limits for waits on work that may never end, and the time after which
// the renderer's work on one page (drawing it, reading its text) counts as slow.

/**
 * After this long a page still being drawn says so: longer than a plain page
 * takes on a busy machine, short enough that a blank page is never left
 * without a word. It goes on drawing: a large scan on a slow machine can
 * take longer, and giving up would leave it unviewable for good.
 */
export const pageSlowMs = 2_000;

/** How long a lookup that may never answer (a font the renderer never sends) is waited for. */
export const pageTimeLimitMs = 20_000;

export class TimeLimitError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "TimeLimitError";
  }
}

/** Settles as `work` does, or rejects with `message` once `ms` have passed (calling `onExpire`). */
export function withTimeLimit<T>(work: Promise<T>, ms: number, message: string, onExpire?: () => void): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => {
      onExpire?.();
      reject(new TimeLimitError(message));
    }, ms);
    work.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (err: unknown) => {
        clearTimeout(timer);
        reject(err);
      },
    );
  });
}
