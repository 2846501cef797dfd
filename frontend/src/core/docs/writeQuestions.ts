// The questions a write asks before it goes over a file (another program
// changed it, it is signed), and the queue that shows them one at a time.

import { useCallback, useRef, useState } from "react";

import { baseName } from "../paths";

/** A question asked before a write, with its buttons; `answer` gets a choice's id, or null for Cancel. */
export interface Question {
  title: string;
  text: string;
  /** Between Cancel and the last one, which is the dialog's main action. */
  choices: { id: string; label: string; danger?: boolean }[];
  answer(id: string | null): void;
}

export type QuestionText = Omit<Question, "answer">;

function quotedList(names: readonly string[]): string {
  const quoted = names.map((n) => `“${n}”`);
  return quoted.length <= 1 ? (quoted[0] ?? "") : `${quoted.slice(0, -1).join(", ")} and ${quoted.at(-1)}`;
}

/** Asked before a save writes over a signed file. */
export function signedQuestion(path: string, names: readonly string[]): QuestionText {
  const name = baseName(path);
  const several = names.length > 1;
  const noun = several ? "signatures" : "signature";
  const which = names.length === 0 ? "" : `${noun} ${quotedList(names)}`;
  const aside = several ? ` (${names.length} ${which})` : which ? ` (${which})` : "";
  return {
    title: `Saving invalidates the ${noun}`,
    text: `${name} is signed${aside}. Saving the changes into it invalidates the ${noun}: readers will show that the document changed after it was signed. Save a copy to keep the signed file as it is; this tab then shows the copy.`,
    choices: [
      { id: "anyway", label: "Save anyway", danger: true },
      { id: "copy", label: "Save a copy…" },
    ],
  };
}

/**
 * Asked before a write over a file another program changed since a tab
 * read or saved it. `since` says when: "opened", "saved" or "autosaved";
 * `other`: the file is another tab's, not the one being saved.
 */
export function changedQuestion(path: string, since: "opened" | "saved" | "autosaved", other = false): QuestionText {
  const name = baseName(path);
  const when = since === "autosaved" ? "this work was autosaved" : since === "saved" ? "it was last saved here" : "it was opened here";
  return {
    title: "File changed on disk",
    text: other
      ? `${name} is open in a tab, and another program changed it since that tab read it. Overwriting it replaces those changes.`
      : `Another program changed ${name} since ${when}. Overwriting it replaces those changes with this document.`,
    choices: [
      { id: "overwrite", label: "Overwrite", danger: true },
      { id: "elsewhere", label: "Save as…" },
    ],
  };
}

/** The save dialog's title after "Save as…" in the question above. */
export function changedElsewhereTitle(path: string): string {
  return `${baseName(path)} changed on disk. Save this version where?`;
}

/** The save dialog's title when restored work's file changed on disk since the autosave. */
export function changedOnDiskTitle(path: string): string {
  return `${baseName(path)} changed on disk since this work was autosaved. Save it where?`;
}

/** Why "Save as" refused a file another tab holds. */
export function heldElsewhereText(target: string): string {
  return `${baseName(target)} is open in another tab. Save there, or close that tab first and save again.`;
}

export interface WriteQuestions {
  /** The question a write is waiting on, for the shell to show. */
  question: Question | null;
  /** Shows a question once the one before it is answered; gives the choice's id, or null for Cancel. */
  ask(text: QuestionText): Promise<string | null>;
}

export function useWriteQuestions(): WriteQuestions {
  const [question, setQuestion] = useState<Question | null>(null);
  // One question at a time: a second write that must ask waits for the first answer.
  const asking = useRef<Promise<unknown>>(Promise.resolve());
  const ask = useCallback((text: QuestionText) => {
    const answered = asking.current.then(
      () =>
        new Promise<string | null>((resolve) =>
          setQuestion({
            ...text,
            answer: (id) => {
              setQuestion(null);
              resolve(id);
            },
          }),
        ),
    );
    asking.current = answered;
    return answered;
  }, []);
  return { question, ask };
}
