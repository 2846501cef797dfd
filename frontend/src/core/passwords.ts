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

// ---- new passwords -----------------------------------------------------------------

/** AES-256 keeps the first 127 bytes of a password's UTF-8 form; readers differ on the rest. */
export const maxPasswordBytes = 127;

export const passwordTooLongText =
  "That password is too long: a PDF password can be at most 127 bytes, which is 127 letters or digits of the English alphabet, or 42 Chinese, Japanese or Korean characters.";

/** Why a new password can't protect a file, or null when it can. */
export function newPasswordProblem(password: string): string | null {
  return new TextEncoder().encode(password).length > maxPasswordBytes ? passwordTooLongText : null;
}
