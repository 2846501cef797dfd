// The row of tools under the toolbar and the text controls beside it. Every
// button runs an entry of the editor's action table.

import { useState } from "react";
import type { SyntheticEvent } from "react";

import { fontById, fontCatalogue, fontGroups } from "../core/fonts";
import { actionsOf, runAction } from "../actions/actionTable";
import { Icon } from "../ui";
import { currentTextStyle, editorActions, type EditorActionContext } from "./editorActions";
import { useEditor } from "./editorStore";
import { editorTools } from "./editorTools";

// A press on a control keeps the focus where it is, so a text box being
// typed stays open while its font or size changes.
function keepFocus(e: SyntheticEvent) {
  e.preventDefault();
  e.stopPropagation();
}
const focusKeeping = { onPointerDown: keepFocus, onMouseDown: keepFocus };

export function ToolRow({ context }: { context: EditorActionContext }) {
  const editor = useEditor();
  const byId = new Map(actionsOf(editorActions).map((a) => [a.id, a]));
  const run = (id: string) => void runAction(editorActions, id, context);
  const sel = editor.selectedObjects;
  const textShown = editor.tool === "text" || (sel.length === 1 && sel[0]!.kind === "text");
  return (
    <div className="tool-row" role="toolbar" aria-label="Tools">
      {editorTools.map((t) => {
        const action = byId.get(`ed.tool.${t.id}`);
        if (!action) return null;
        return (
          <button
            key={t.id}
            type="button"
            className={editor.tool === t.id ? "btn btn-small btn-secondary tool-btn on" : "btn btn-small btn-secondary tool-btn"}
            title={t.title}
            aria-pressed={editor.tool === t.id}
            data-tool={t.id}
            {...focusKeeping}
            onClick={() => run(action.id)}
          >
            <Icon name={t.icon} /> {t.label}
          </button>
        );
      })}
      {textShown && <TextControls run={run} />}
    </div>
  );
}

function TextControls({ run }: { run: (id: string) => void }) {
  const editor = useEditor();
  const [open, setOpen] = useState(false);
  const current = currentTextStyle(editor);
  const entry = fontById(current.fontFamily);
  return (
    <div className="text-controls">
      <button
        type="button"
        className="btn btn-small btn-secondary font-button"
        title="Font"
        style={{ fontFamily: entry.css }}
        {...focusKeeping}
        onClick={() => setOpen((v) => !v)}
      >
        {entry.label} <Icon name="chevron-down" />
      </button>
      {open && (
        <div className="font-list" role="listbox" aria-label="Fonts">
          {fontGroups.map((g) => {
            const members = fontCatalogue.filter((f) => f.group === g.id);
            if (members.length === 0) return null;
            return (
              <div key={g.id} role="group" aria-label={g.label}>
                <div className="font-list-group">{g.label}</div>
                {members.map((f) => (
                  <button
                    key={f.id}
                    type="button"
                    role="option"
                    aria-selected={f.id === entry.id}
                    className={f.id === entry.id ? "font-list-item on" : "font-list-item"}
                    data-font={f.id}
                    style={{ fontFamily: f.css }}
                    {...focusKeeping}
                    onClick={() => {
                      setOpen(false);
                      run(`ed.font.${f.id}`);
                    }}
                  >
                    {f.label}
                  </button>
                ))}
              </div>
            );
          })}
        </div>
      )}
      <button type="button" className="btn btn-small btn-secondary" title="Smaller" aria-label="Smaller" {...focusKeeping} onClick={() => run("ed.text.smaller")}>
        {"\u2212"}
      </button>
      <span className="font-size-value" title="Font size" data-testid="font-size">
        {Math.round(current.fontSize * 10) / 10}
      </span>
      <button type="button" className="btn btn-small btn-secondary" title="Larger" aria-label="Larger" {...focusKeeping} onClick={() => run("ed.text.larger")}>
        +
      </button>
    </div>
  );
}
