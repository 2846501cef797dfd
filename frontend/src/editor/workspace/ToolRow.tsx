// The row of tools under the toolbar and the text controls beside it. Every
// button runs an entry of the editor's action table.

import { actionsOf, runAction } from "../../actions/actionTable";
import { Icon } from "../../ui";
import { currentTextStyle, editorActions, type EditorActionContext } from "../actions/editorActions";
import { useEditor } from "../objects/editorStore";
import { editorTools, markTools } from "../objects/editorTools";
import { FontPicker, FontSizePicker, keepFocus as focusKeeping } from "../objects/Pickers";

// A press on a control keeps the focus where it is, so a text box being
// typed stays open while its font or size changes.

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
      <span className="tool-sep" />
      <span className="tool-label">Fill &amp; Sign</span>
      {markTools.map((m) => {
        const on = editor.tool === "mark" && editor.style.mark === m.id;
        return (
          <button
            key={m.id}
            type="button"
            className={on ? "btn btn-small btn-secondary tool-btn mark-btn on" : "btn btn-small btn-secondary tool-btn mark-btn"}
            title={`${m.title} (${m.key.toUpperCase()}) \u2014 click a box or a line; fits itself to checkboxes and text`}
            aria-label={m.title}
            aria-pressed={on}
            data-mark={m.id}
            {...focusKeeping}
            onClick={() => run(`ed.mark.${m.id}`)}
          >
            {m.glyph}
          </button>
        );
      })}
      {textShown && <TextControls run={run} />}
    </div>
  );
}

function TextControls({ run }: { run: (id: string) => void }) {
  const editor = useEditor();
  const current = currentTextStyle(editor);
  return (
    <div className="text-controls">
      <FontPicker value={current.fontFamily} bold={current.bold} italic={current.italic} onChange={(id) => run(`ed.font.${id}`)} />
      <FontSizePicker value={current.fontSize} onChange={(fontSize) => editor.applyStyle({ fontSize })} />
    </div>
  );
}
