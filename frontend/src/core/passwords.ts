// Password questions from loads that may overlap, answered one at a time,
// oldest first, by the one dialog listening.

import type { PasswordRequest } from "../model/model";

export type PasswordListener = (request: PasswordRequest | null) => void;

const queue: PasswordRequest[] = [];
let listener: PasswordListener | null = null;

function announceHead(): void {
  listener?.(queue[0] ?? null);
}

/** The typed password, or null when the user cancels. */
export function requestPassword(name: string, retry: boolean): Promise<string | null> {
  return new Promise((settle) => {
    let answered = false;
    const request: PasswordRequest = {
      name,
      retry,
      resolve: (password) => {
        // A dialog answering twice (double click) must not skip the next question.
        if (answered) return;
        answered = true;
        const at = queue.indexOf(request);
        if (at >= 0) queue.splice(at, 1);
        if (at === 0) announceHead();
        settle(password);
      },
    };
    queue.push(request);
    if (queue.length === 1) announceHead();
  });
}

/** One listener at a time; it hears the current head at once. */
export function subscribePasswordPrompt(next: PasswordListener): () => void {
  listener = next;
  next(queue[0] ?? null);
  return () => {
    if (listener === next) listener = null;
  };
}
