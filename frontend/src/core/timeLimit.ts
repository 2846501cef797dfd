// A time limit for the renderer's work on one page (drawing it, reading its
// text): a page the renderer never finishes must end in an error the user
// sees, not in a page that waits forever.

/** Generous, since a large scan on a slow machine can take seconds to draw. */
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
