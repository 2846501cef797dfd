// Existing text retyped in place. With the edit-text tool the page's text
// runs can be pressed, which opens an editor over the run; a finished edit
// is stored as a `TextEdit` and shown, with any tool, as a cover in the
// page's own background colour carrying the new text. The words underneath
// stay in the file: the cover hides them, it doesn't remove them.
import { useEffect, useRef, useState } from "react";
import type { CSSProperties, PointerEvent as ReactPointerEvent, ReactNode } from "react";

import { useOpenDocuments } from "../../core/docs/documents";
import { fontById, pageFontInfo, resolveFace, textEditCssFamily } from "../../core/renderer/fonts";
import { errorText } from "../../core/host";
import { pageTextRuns, type TextRun } from "../../core/renderer/textRuns";
import { editTextCommand, pageTextEdits, revertTextCommand } from "../../model/editCommands";
import { displayToPage, pageBoxStyle, pageToDisplay } from "../../model/geometry";
import { defaultInkColors } from "../../model/inkColors";
import { pageGeometry, type Doc, type PageRef } from "../../model/model";
import type { TextEdit } from "../../model/records";
import { useEditor } from "../objects/editorStore";
import { sampleColors } from "./sampleColors";

// The retyped text's top sits this share of its size above the baseline.
const ascentShare = 0.85;

export function coverPad(e: Pick<TextEdit, "size">): number {
  return Math.max(0.6, e.size * 0.04);
}

export function textEditStyle(e: TextEdit, k: number): CSSProperties {
  const pad = coverPad(e);
  const face = e.fontFamily ? resolveFace(fontById(e.fontFamily), e.font.bold, e.font.italic) : null;
  const bold = face ? face === "b" || face === "bi" : e.font.bold;
  const italic = face ? face === "i" || face === "bi" : e.font.italic;
  const style: CSSProperties = {
    marginTop: (e.baseline - e.y + pad - ascentShare * e.size) * k,
    paddingLeft: pad * k,
    paddingRight: pad * k,
    fontSize: e.size * k,
    color: e.color,
    fontFamily: textEditCssFamily(e),
    fontWeight: bold ? 700 : 400,
    fontStyle: italic ? "italic" : "normal",
  };
  // A chosen family has real faces; a made-up bold would not match the saved file.
  if (e.fontFamily) style.fontSynthesis = "none";
  return style;
}

export function TextEditCover({ e, k, children }: { e: TextEdit; k: number; children?: ReactNode }) {
  const pad = coverPad(e);
  return (
    <div
      className="te-cover"
      style={{
        left: (e.x - pad) * k,
        top: (e.y - pad) * k,
        minWidth: (e.width + 2 * pad) * k,
        height: (e.height + 2 * pad) * k,
        background: e.bgColor,
      }}
    >
      {children ?? (
        <span className="te-text" style={textEditStyle(e, k)}>
          {e.text}
        </span>
      )}
    </div>
  );
}

export interface RunEditorProps {
  e: TextEdit;
  k: number;
  onDone: (text: string) => void;
  onCancel: () => void;
}

export function RunEditor({ e, k, onDone, onCancel }: RunEditorProps) {
  const ref = useRef<HTMLSpanElement>(null);
  const ended = useRef(false);
  const latest = useRef({ onDone, onCancel });
  latest.current = { onDone, onCancel };
  const endWith = (el: HTMLSpanElement | null, keep: boolean) => {
    if (ended.current) return;
    ended.current = true;
    if (keep) latest.current.onDone(el?.innerText || el?.textContent || "");
    else latest.current.onCancel();
  };
  const end = (keep: boolean) => endWith(ref.current, keep);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.textContent = e.text;
    el.focus();
    const sel = document.getSelection();
    if (sel) {
      const range = document.createRange();
      range.selectNodeContents(el);
      sel.removeAllRanges();
      sel.addRange(range);
    }
    // The editor's text is its own from here on; React never rewrites it.
    // Removed with its page's layers (the page scrolled far away), it gets
    // no blur: the retyped text is kept here instead of being lost.
    return () => endWith(el, true);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <span
      ref={ref}
      className="te-text te-edit"
      contentEditable="plaintext-only"
      suppressContentEditableWarning
      spellCheck={false}
      style={textEditStyle(e, k)}
      onKeyDown={(ev) => {
        ev.stopPropagation();
        if (ev.key === "Enter") {
          ev.preventDefault();
          end(true);
        } else if (ev.key === "Escape") {
          ev.preventDefault();
          end(false);
        }
      }}
      onPointerDown={(ev) => ev.stopPropagation()}
      onMouseDown={(ev) => ev.stopPropagation()}
      onBlur={() => end(true)}
    />
  );
}

/** Makes an open run editor lose the focus, which ends its edit first. */
function blurOpenRunEditor(): void {
  const open = document.activeElement;
  if (open instanceof HTMLElement && open.classList.contains("te-edit")) open.blur();
}

/** The new edit for a run: colours sampled from the page's bitmap, the run's font. */
async function editForRun(doc: Doc, page: PageRef, run: TextRun, canvas: HTMLCanvasElement | null): Promise<TextEdit> {
  if (page.kind !== "src") throw new Error("This page has no text of its own.");
  const source = doc.sources[page.srcId];
  if (!source) throw new Error("This page's document isn't loaded.");
  let colors = { ...defaultInkColors };
  const g = pageGeometry(doc, page);
  if (canvas && canvas.width > 0) {
    const d = canvas.width / g.Dw;
    const a = pageToDisplay(g, run.x, run.y);
    const b = pageToDisplay(g, run.x + run.width, run.y + run.height);
    colors = sampleColors(canvas, a.x * d, a.y * d, b.x * d, b.y * d);
  }
  const font = await pageFontInfo(source, page.srcIndex, run.fontName);
  return {
    id: run.id,
    x: run.x,
    y: run.y,
    width: run.width,
    height: run.height,
    baseline: run.baseline,
    size: run.size,
    original: run.text,
    text: run.text,
    color: colors.text,
    bgColor: colors.bg,
    font,
    fontFamily: null,
  };
}

/** The command that ends an edit with `text`, or null when nothing changes. */
export function finishRunEdit(doc: Doc, pageKey: string, open: TextEdit, text: string) {
  const t = text.replace(/\r?\n/g, " ");
  const stored = pageTextEdits(doc, pageKey).find((x) => x.id === open.id);
  if (t === open.original && !open.fontFamily) return stored ? revertTextCommand(doc, pageKey, stored.id) : null;
  if (stored && stored.text === t) return null;
  return editTextCommand(doc, pageKey, { ...(stored ?? open), text: t });
}

/**
 * The run a press at page point `p` means: the one whose box, widened a
 * little around its line, holds the point, the nearest when several do. A
 * run's box is only as tall as its letters, so a press just above or below
 * them, or in the gap beside a run, still opens the line it is on.
 */
export function runNear(runs: readonly TextRun[], p: { x: number; y: number }): TextRun | null {
  let best: TextRun | null = null;
  let bestDistance = Infinity;
  for (const run of runs) {
    const padY = 0.35 * Math.max(run.height, run.size);
    const padX = 0.6 * Math.max(run.size, 1);
    if (p.y < run.y - padY || p.y > run.y + run.height + padY) continue;
    if (p.x < run.x - padX || p.x > run.x + run.width + padX) continue;
    const dx = Math.max(run.x - p.x, 0, p.x - (run.x + run.width));
    const dy = Math.max(run.y - p.y, 0, p.y - (run.y + run.height));
    const distance = dx * dx + dy * dy;
    if (distance < bestDistance) {
      best = run;
      bestDistance = distance;
    }
  }
  return best;
}

export interface TextEditLayerProps {
  session: Doc;
  pageRef: PageRef;
  k: number;
}

export function TextEditLayer({ session, pageRef, k }: TextEditLayerProps) {
  const { exec, notify } = useOpenDocuments();
  const { tool, textEditSel, setTextEditSel } = useEditor();
  const P = pageRef.key;
  const editing = tool === "edittext";
  const source = pageRef.kind === "src" ? session.sources[pageRef.srcId] : undefined;
  const srcIndex = pageRef.kind === "src" ? pageRef.srcIndex : -1;
  const [runs, setRuns] = useState<TextRun[] | null>(null);
  // The edit in the editor, with the number of the press that opened it.
  const [open, setOpen] = useState<{ edit: TextEdit; serial: number } | null>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  // Every press takes a number; a lookup that finishes after a newer press opens nothing.
  const pressSerial = useRef(0);
  const now = useRef(session);
  now.current = session;

  useEffect(() => {
    setRuns(null);
  }, [source, srcIndex]);

  const needRuns = editing && !!source && runs === null;
  useEffect(() => {
    if (!needRuns || !source) return;
    let live = true;
    pageTextRuns(source, srcIndex).then(
      (list) => live && setRuns(list),
      () => live && setRuns([]),
    );
    return () => {
      live = false;
    };
  }, [needRuns, source, srcIndex]);

  // Leaving the tool drops an edit still open; a press elsewhere has normally ended it already.
  useEffect(() => {
    if (!editing) {
      pressSerial.current++;
      setOpen(null);
    }
  }, [editing]);

  // A press on the page beside a run's box, or before the runs are read,
  // opens the run of that line (once they are).
  const pending = useRef<{ x: number; y: number } | null>(null);
  const openNear = useRef<(p: { x: number; y: number }) => boolean>(() => false);
  useEffect(() => {
    if (!editing) {
      pending.current = null;
      return;
    }
    const root = rootRef.current;
    const box = root?.closest<HTMLElement>(".page-box") ?? root?.parentElement;
    if (!root || !box) return;
    const onPress = (ev: PointerEvent) => {
      if (ev.button !== 0) return;
      const target = ev.target instanceof Element ? ev.target : null;
      if (target?.closest(".te-run, .te-edit, .annotationLayer section, input, textarea, select")) return;
      const r = root.getBoundingClientRect();
      const g = pageGeometry(now.current, pageRef);
      const p = displayToPage(g, (ev.clientX - r.left) / k, (ev.clientY - r.top) / k);
      if (openNear.current(p)) ev.preventDefault();
    };
    box.addEventListener("pointerdown", onPress);
    return () => box.removeEventListener("pointerdown", onPress);
  }, [editing, k, pageRef]);

  useEffect(() => {
    const p = pending.current;
    if (!runs || !p) return;
    pending.current = null;
    openNear.current(p);
  }, [runs]);

  const edits = pageTextEdits(session, P);
  if (edits.length === 0 && !editing) return null;

  openNear.current = (p) => {
    if (!runs) {
      pending.current = p;
      return true;
    }
    const run = runNear(runs, p);
    if (run) openRun(run);
    return run !== null;
  };

  const onRunPress = (ev: ReactPointerEvent, run: TextRun) => {
    if (ev.button !== 0) return;
    ev.preventDefault();
    ev.stopPropagation();
    openRun(run);
  };

  const openRun = (run: TextRun) => {
    blurOpenRunEditor();
    setTextEditSel({ pageKey: P, id: run.id });
    const serial = ++pressSerial.current;
    const doc = now.current;
    const stored = pageTextEdits(doc, P).find((x) => x.id === run.id);
    if (stored) {
      setOpen({ edit: stored, serial });
      return;
    }
    const canvas = rootRef.current?.closest(".page-box")?.querySelector<HTMLCanvasElement>("canvas.page-canvas") ?? null;
    editForRun(doc, pageRef, run, canvas).then(
      (edit) => {
        if (serial === pressSerial.current) setOpen({ edit, serial });
      },
      (err) => {
        if (serial === pressSerial.current) notify(errorText(err), "error");
      },
    );
  };

  const onDone = (edit: TextEdit, text: string) => {
    setOpen((cur) => (cur?.edit === edit ? null : cur));
    const doc = now.current;
    const command = finishRunEdit(doc, P, edit, text);
    if (command) exec(doc.id, command);
  };

  const g = pageGeometry(session, pageRef);
  const edited = new Set(edits.map((x) => x.id));
  return (
    <div ref={rootRef} className={editing ? "te-root active" : "te-root"}>
      <div className="ov-rot" style={pageBoxStyle(g, k)}>
        {edits
          .filter((x) => x.id !== open?.edit.id)
          .map((x) => {
            const cover = <TextEditCover key={x.id} e={x} k={k} />;
            return textEditSel?.pageKey === P && textEditSel.id === x.id ? (
              <div key={x.id} className="te-sel">
                {cover}
              </div>
            ) : (
              cover
            );
          })}
        {editing &&
          runs?.map((run) => (
            <div
              key={run.id}
              className={edited.has(run.id) ? "te-run edited" : "te-run"}
              title={run.text}
              data-run={run.id}
              style={{ left: run.x * k, top: run.y * k, width: run.width * k, height: run.height * k }}
              onPointerDown={(ev) => onRunPress(ev, run)}
            />
          ))}
        {open && (
          <TextEditCover e={open.edit} k={k}>
            <RunEditor
              key={open.serial}
              e={open.edit}
              k={k}
              onDone={(t) => onDone(open.edit, t)}
              onCancel={() => setOpen((cur) => (cur === open ? null : cur))}
            />
          </TextEditCover>
        )}
      </div>
    </div>
  );
}
