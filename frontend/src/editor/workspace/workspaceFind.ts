// The find bar's wiring: a match shown where its page stands now, opening
// the bar as a jump to come back from, and marking every match for redaction.

import type { MutableRefObject, RefObject } from "react";

import { errorText } from "../../core/host";
import { unionRect } from "../../model/geometry";
import type { EditCommand } from "../../model/history";
import type { Doc } from "../../model/model";
import { redactAllNotice, redactMatchesCommand } from "../../model/redactMarks";
import type { FindMatch } from "../../model/text/textFind";
import { useFind, type FindState } from "../layers/useFind";
import type { ViewerHandle } from "../viewer/Viewer";

export interface WorkspaceFindDeps {
  doc: Doc;
  current: number;
  now: MutableRefObject<{ doc: Doc }>;
  viewer: RefObject<ViewerHandle>;
  exec(id: string, command: EditCommand): void;
  notify(text: string, kind?: "info" | "error"): void;
  recordLocation(): void;
}

export interface WorkspaceFind {
  /** The bar's own state, for the bar and the viewer's hits. */
  findState: FindState;
  /** The same, for the actions: showing the bar records the place left. */
  find: FindState;
  /** Marks every match of the search for redaction. */
  redactAll(): void;
}

export function useWorkspaceFind({ doc, current, now, viewer, exec, notify, recordLocation }: WorkspaceFindDeps): WorkspaceFind {
  // A page deleted since the search keeps no stale index.
  const reveal = (m: FindMatch) => {
    const index = now.current.doc.pages.findIndex((p) => p.key === m.pageKey);
    if (index < 0) return;
    const box = unionRect(m.rects);
    if (box) viewer.current?.revealRect(index, box);
    else viewer.current?.scrollToPage(index);
  };
  const findState = useFind(doc, current, reveal);
  const redactAll = () => {
    const options = { query: findState.query, matchCase: findState.matchCase, wholeWord: findState.wholeWord };
    // The redaction module brings the PDF writer and the recogniser's client: loaded when used.
    void import("../dialogs/redaction").then(({ findRedactionRects }) => findRedactionRects(doc, options)).then(
      ({ rects, marked, missed }) => {
        const command = redactMatchesCommand(now.current.doc, rects, options);
        if (command) exec(doc.id, command);
        if (marked + missed > 0) notify(...redactAllNotice(marked, missed));
      },
      (err) => notify(`Couldn't mark the matches: ${errorText(err)}`, "error"),
    );
  };
  const find = {
    ...findState,
    show: (text?: string) => {
      if (!findState.open) recordLocation();
      findState.show(text);
    },
  };
  return { findState, find, redactAll };
}
