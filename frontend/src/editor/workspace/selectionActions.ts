// What the page text's selection offers: markups made from it, copying it
// and marking it for redaction.

import type { MutableRefObject } from "react";

import { errorText } from "../../core/host";
import type { EditCommand } from "../../model/history";
import type { Doc } from "../../model/model";
import { redactMatchesCommand } from "../../model/redactMarks";
import type { EditorActionContext } from "../actions/editorActions";
import type { EditorStore } from "../objects/editorStore";
import { selectionMarkupCommand } from "../layers/selectionMarkups";
import { clearTextSelection, currentTextSelection } from "../layers/textSelection";

export interface SelectionActionsDeps {
  doc: Doc;
  now: MutableRefObject<{ doc: Doc }>;
  editor: Pick<EditorStore, "style" | "setSelection" | "setCommentId">;
  exec(id: string, command: EditCommand): void;
  notify(text: string, kind?: "info" | "error"): void;
}

export function makeSelectionActions({
  doc,
  now,
  editor,
  exec,
  notify,
}: SelectionActionsDeps): Pick<EditorActionContext, "markSelection" | "copySelection" | "redactSelection"> {
  return {
    markSelection: (style, withComment) => {
      const sel = currentTextSelection();
      const made = sel && selectionMarkupCommand(now.current.doc, sel, style, editor.style, withComment);
      if (!made) return;
      exec(doc.id, made.command);
      clearTextSelection();
      editor.setSelection({ pageKey: made.first.pageKey, ids: [made.first.obj.id] });
      if (withComment) editor.setCommentId(made.first.obj.id);
    },
    copySelection: () => {
      const text = currentTextSelection()?.text;
      if (!text) return;
      // The webview may refuse the clipboard; its own copy of the selection still works.
      const fallback = () => void document.execCommand("copy");
      if (!navigator.clipboard) return fallback();
      navigator.clipboard.writeText(text).catch(fallback);
    },
    redactSelection: () => {
      const sel = currentTextSelection();
      if (!sel) return;
      const pages = sel.pages.map((p) => ({ pageKey: p.pageKey, items: p.items }));
      clearTextSelection();
      const target = now.current.doc;
      void import("../dialogs/redaction").then(({ selectionRedactionRects }) => selectionRedactionRects(target, pages)).then(
        (rects) => {
          const command = redactMatchesCommand(now.current.doc, rects);
          if (command) exec(doc.id, command);
        },
        (err) => notify(`Couldn't mark the selected text: ${errorText(err)}`, "error"),
      );
    },
  };
}
