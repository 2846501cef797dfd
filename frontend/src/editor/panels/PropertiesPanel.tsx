// The side panel: the properties of the active tool or the selected objects,
// the style of a retyped run of page text, and the document's comments.

import { useState } from "react";
import type { ReactNode } from "react";

import { useOpenDocuments } from "../../core/docs/documents";
import { fontById, fontCatalogue, hasBoldFace, hasItalicFace, parsePdfFontName } from "../../core/renderer/fonts";
import { commentsOf, type CommentEntry } from "../../model/comments";
import { deleteObjectsCommand, editTextCommand, pageOverlays, pageTextEdits, revertTextCommand, updateObjectsCommand } from "../../model/editCommands";
import { deletableIds } from "../../model/objectSelection";
import type { MarkKind, TextAlign, TextEdit } from "../../model/records";
import { Chip, SegmentedControl, Slider } from "../../ui";
import { CommentsList } from "./CommentsList";
import { useEditor } from "../objects/editorStore";
import { kindOf, propertyRows, type PropertyRow } from "../objects/objectKinds";
import { panelKinds, panelStyle, shownRotation, storedRotation } from "./panelStyle";
import { ColorPicker, defaultSwatches, FontPicker, FontSizePicker } from "../objects/Pickers";
import { PanelTabs } from "./PanelTabs";
import { SignToolPanel } from "./SignToolPanel";
import { StampPicker } from "./StampPicker";
import { maxStampLength } from "./stampSet";
import { useStartupShown } from "./useStartupShown";
import type { ToolStyle } from "../objects/toolStyle";

export const highlightSwatches = ["#ffe600", "#7cff4f", "#4fd2ff", "#ff7ad9", "#ffa64f"];
export const noteSwatches = ["#ffd54f", "#ffab91", "#a5d6a7", "#90caf9", "#ce93d8", "#e0e0e0"];
export const coverSwatches = ["#ffffff", "#f5f5f5", "#000000"];

// ---- rows ------------------------------------------------------------------------------

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="prop-row">
      <div className="prop-label">{label}</div>
      <div className="prop-control">{children}</div>
    </div>
  );
}

export function ColorRow(props: { label: string; value: string; onChange: (c: string) => void; swatches?: readonly string[] }) {
  const { label, value, onChange, swatches = defaultSwatches } = props;
  return (
    <Row label={label}>
      <ColorPicker value={value} swatches={swatches} onChange={(c) => c !== null && onChange(c)} />
    </Row>
  );
}

export function NullableColorRow({ label, value, onChange }: { label: string; value: string | null; onChange: (c: string | null) => void }) {
  return (
    <Row label={label}>
      <ColorPicker value={value} onChange={onChange} allowNone />
    </Row>
  );
}

export interface SliderRowProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  onChange: (v: number) => void;
  format: (v: number) => string;
}

export function SliderRow({ label, value, min, max, step, onChange, format }: SliderRowProps) {
  return (
    <Row label={label}>
      <Slider value={value} min={min} max={max} step={step} onChange={onChange} format={format} label={label} />
    </Row>
  );
}

const pt = (v: number) => `${v}pt`;
const percent = (v: number) => `${Math.round(v * 100)}%`;

function Note({ children }: { children: ReactNode }) {
  return <p className="panel-note">{children}</p>;
}

const shapeOptions = [
  { value: "rect", label: "▭" },
  { value: "ellipse", label: "◯" },
  { value: "line", label: "╱" },
  { value: "arrow", label: "↗" },
] as const;

const markOptions: { value: MarkKind; label: string }[] = [
  { value: "check", label: "✓" },
  { value: "cross", label: "✗" },
  { value: "dot", label: "●" },
  { value: "circle", label: "◯" },
  { value: "line", label: "—" },
  { value: "checkbox", label: "☑" },
];

const alignOptions: { value: TextAlign; label: string }[] = [
  { value: "left", label: "Left" },
  { value: "center", label: "Center" },
  { value: "right", label: "Right" },
];

// ---- the properties panel --------------------------------------------------------------

export function PropertiesPanel() {
  const editor = useEditor();
  const { exec } = useOpenDocuments();
  const { tool, selectedObjects: sel, selection, applyStyle, setDefaults, session: doc } = editor;
  const kinds = panelKinds(tool, editor.style.shape, sel);
  // Each kind's row says which rows it shows (`objectKinds.ts`).
  const rows = propertyRows(kinds);
  const has = (row: PropertyRow) => rows.has(row);
  const s: ToolStyle = panelStyle(editor.style, sel);
  const none = sel.length === 0;

  const title = sel.length > 1 ? `${sel.length} objects` : sel.length === 1 ? sel[0]!.kind : tool === "select" ? "Properties" : tool;
  const one = sel.length === 1 ? sel[0]! : null;
  const font = fontById(s.fontFamily);

  const rotate = (v: number) => {
    if (!one || !selection) return;
    const now = pageOverlays(doc, selection.pageKey).find((o) => o.id === one.id);
    if (!now) return;
    exec(doc.id, updateObjectsCommand(doc, selection.pageKey, [{ ...now, rotation: storedRotation(v) }], "Rotate", `rot:${one.id}`));
  };
  const remove = () => {
    if (!selection) return;
    // Only locked objects: nothing changes, so no undo step and no unsaved mark.
    const ids = deletableIds(doc, selection);
    if (ids.size > 0) exec(doc.id, deleteObjectsCommand(doc, selection.pageKey, ids));
    editor.setSelection(null);
  };

  return (
    <div className="props-panel">
      <div className="panel-title">{title}</div>
      {tool === "shape" && none && (
        <Row label="Shape">
          <SegmentedControl value={s.shape} options={shapeOptions} onChange={(shape) => applyStyle({ shape })} />
        </Row>
      )}
      {tool === "sign" && <SignToolPanel />}
      {tool === "image" && none && (
        <Note>{editor.pendingImage ? "Click the page to place the image." : "Choose an image with the Image tool."}</Note>
      )}
      {has("text") && (
        <>
          {tool === "text" && none && (
            <Note>Click the page to start typing, or drag to set the box width. Click a text box to edit it; Esc finishes.</Note>
          )}
          <Row label="Font">
            <FontPicker value={s.fontFamily} bold={s.bold} italic={s.italic} wide onChange={(fontFamily) => applyStyle({ fontFamily })} />
          </Row>
          <Row label="Size">
            <FontSizePicker value={s.fontSize} onChange={(fontSize) => applyStyle({ fontSize })} />
            <span className="text-muted"> pt</span>
          </Row>
          <Row label="Style">
            <Chip
              on={s.bold}
              title={hasBoldFace(font) ? "Bold" : "This font has no bold"}
              onClick={() => hasBoldFace(font) && applyStyle({ bold: !s.bold })}
            >
              B
            </Chip>
            <Chip
              on={s.italic}
              title={hasItalicFace(font) ? "Italic" : "This font has no italic"}
              onClick={() => hasItalicFace(font) && applyStyle({ italic: !s.italic })}
            >
              I
            </Chip>
            <Chip on={s.underline} title="Underline" onClick={() => applyStyle({ underline: !s.underline })}>
              U
            </Chip>
            <Chip on={s.strike} title="Strikethrough" onClick={() => applyStyle({ strike: !s.strike })}>
              S
            </Chip>
          </Row>
          <Row label="Align">
            <SegmentedControl value={s.align} options={alignOptions} onChange={(align) => applyStyle({ align })} />
          </Row>
          <SliderRow label="Line height" value={s.lineHeight} min={0.8} max={3} step={0.05} format={(v) => `${v.toFixed(2)}×`} onChange={(lineHeight) => applyStyle({ lineHeight })} />
          <SliderRow label="Letter spacing" value={s.letterSpacing} min={-2} max={20} step={0.1} format={(v) => `${v.toFixed(1)}pt`} onChange={(letterSpacing) => applyStyle({ letterSpacing })} />
        </>
      )}
      {has("color") && (
        <ColorRow label={has("fill") && !has("text") ? "Stroke" : "Color"} value={s.color} onChange={(color) => applyStyle({ color })} />
      )}
      {has("text") && (
        <>
          <NullableColorRow label="Fill" value={s.textBg} onChange={(textBg) => applyStyle({ textBg })} />
          <NullableColorRow label="Border" value={s.textBorder} onChange={(textBorder) => applyStyle({ textBorder })} />
          {s.textBorder !== null && (
            <SliderRow label="Border width" value={s.textBorderWidth} min={0.25} max={8} step={0.25} format={pt} onChange={(textBorderWidth) => applyStyle({ textBorderWidth })} />
          )}
          <SliderRow label="Padding" value={s.textPadding} min={0} max={30} step={0.5} format={pt} onChange={(textPadding) => applyStyle({ textPadding })} />
        </>
      )}
      {has("stroke") && (
        <SliderRow label="Width" value={s.strokeWidth} min={0.5} max={20} step={0.5} format={pt} onChange={(strokeWidth) => applyStyle({ strokeWidth })} />
      )}
      {has("fill") && (
        <>
          <Row label="Fill">
            <Chip on={s.fill !== null} onClick={() => applyStyle({ fill: s.fill === null ? "#ffffff" : null })}>
              {s.fill === null ? "None" : "On"}
            </Chip>
          </Row>
          {s.fill !== null && <ColorRow label="Fill color" value={s.fill} onChange={(fill) => applyStyle({ fill })} />}
        </>
      )}
      {has("highlight") && (
        <>
          <ColorRow label="Color" value={s.highlightColor} swatches={highlightSwatches} onChange={(highlightColor) => applyStyle({ highlightColor })} />
          <SliderRow label="Strength" value={s.highlightOpacity} min={0.1} max={1} step={0.05} format={percent} onChange={(highlightOpacity) => applyStyle({ highlightOpacity })} />
        </>
      )}
      {has("mark") && (
        <>
          <Row label="Mark">
            <SegmentedControl value={s.mark} options={markOptions} onChange={(mark) => applyStyle({ mark })} />
          </Row>
          <ColorRow label="Color" value={s.markColor} onChange={(markColor) => applyStyle({ markColor })} />
          <SliderRow label="Size" value={s.markSize} min={4} max={72} step={0.5} format={pt} onChange={(markSize) => applyStyle({ markSize })} />
          {none && (
            <Note>Click a checkbox, a drawn box or next to text: the mark sizes itself to fit. Keys: K ✓, X ✗, . dot, O circle, L line, B box.</Note>
          )}
        </>
      )}
      {tool === "stamp" && none && <StampPicker value={s.stamp} onPick={(stamp) => setDefaults({ stamp })} />}
      {has("stamp") && !none && (
        <>
          <Row label="Text">
            <input
              className="text-input"
              aria-label="Stamp text"
              maxLength={maxStampLength}
              value={s.stamp.label}
              onChange={(e) => applyStyle({ stamp: { ...s.stamp, label: e.target.value } })}
            />
          </Row>
          <ColorRow label="Color" value={s.stamp.color} onChange={(color) => applyStyle({ stamp: { ...s.stamp, color } })} />
        </>
      )}
      {has("note") && (
        <>
          <ColorRow label="Note color" value={s.noteColor} swatches={noteSwatches} onChange={(noteColor) => applyStyle({ noteColor })} />
          {none && <Note>Click the page to pin a note, then type your comment. Notes are saved as real PDF comments.</Note>}
        </>
      )}
      {has("markup") && <ColorRow label="Color" value={s.markupColor} onChange={(markupColor) => applyStyle({ markupColor })} />}
      {has("whiteout") && <ColorRow label="Color" value={s.whiteoutColor} onChange={(whiteoutColor) => applyStyle({ whiteoutColor })} />}
      {has("opacity") && (
        <SliderRow label="Opacity" value={s.opacity} min={0.1} max={1} step={0.05} format={percent} onChange={(opacity) => applyStyle({ opacity })} />
      )}
      {has("whiteout") && <Note>Whiteout covers what's underneath; it doesn't remove it from the file.</Note>}
      {(tool === "redact" || has("redact")) && (
        <Note>
          Drag over everything that must go. Marks do nothing until you choose <b>Document › Apply redactions</b>, which removes what's
          under them for good. You can also mark selected text, or every Find match.
        </Note>
      )}
      {one && kindOf(one).rows.includes("rotation") && (
        <SliderRow label="Rotation" value={shownRotation(one.rotation)} min={-180} max={180} step={1} format={(v) => `${v}°`} onChange={rotate} />
      )}
      {!none && (
        <button type="button" className="btn btn-small btn-danger panel-delete" onClick={remove}>
          Delete
        </button>
      )}
      {tool === "select" && kinds.size === 0 && <Note>Pick a tool above, or select an object on the page to style it.</Note>}
      {tool === "edittext" && <Note>Click a line of text on the page to edit it. Enter saves, Esc cancels.</Note>}
    </div>
  );
}

// ---- a retyped run of page text --------------------------------------------------------

export function EditedTextPanel() {
  const { textEditSel, setTextEditSel, session: doc } = useEditor();
  const { exec } = useOpenDocuments();
  if (!textEditSel) return null;
  const { pageKey, id } = textEditSel;
  const edit = pageTextEdits(doc, pageKey).find((e) => e.id === id);
  if (!edit) {
    return (
      <div className="props-panel">
        <div className="panel-title">Edit text</div>
        <Note>Type the new text and press Enter. Esc cancels.</Note>
      </div>
    );
  }
  const change = (patch: Partial<TextEdit>) => {
    const keys = Object.keys(patch).join(",");
    exec(doc.id, editTextCommand(doc, pageKey, { ...edit, ...patch }, "Change text style", `te:${id}:${keys}`));
  };
  const matched = edit.font.name ? parsePdfFontName(edit.font.name).family : "PDF font";
  return (
    <div className="props-panel">
      <div className="panel-title">Edited text</div>
      <p className="panel-note" title={edit.original}>{`Was: \u201c${edit.original}\u201d`}</p>
      <Row label="Font">
        <select
          className="text-input"
          aria-label="Font"
          value={edit.fontFamily ?? ""}
          onChange={(e) => change({ fontFamily: e.target.value === "" ? null : e.target.value })}
        >
          <option value="">{`Matched (${matched})`}</option>
          {[...fontCatalogue]
            .sort((a, b) => a.label.localeCompare(b.label))
            .map((f) => (
              <option key={f.id} value={f.id}>
                {f.label}
              </option>
            ))}
        </select>
      </Row>
      <SliderRow label="Size" value={edit.size} min={4} max={96} step={0.5} format={(v) => `${Math.round(v * 10) / 10}pt`} onChange={(size) => change({ size })} />
      <ColorRow label="Color" value={edit.color} onChange={(color) => change({ color })} />
      <ColorRow label="Cover" value={edit.bgColor} swatches={coverSwatches} onChange={(bgColor) => change({ bgColor })} />
      <Note>The cover hides the original text visually; it isn't secure redaction.</Note>
      <button
        type="button"
        className="btn btn-small btn-secondary"
        onClick={() => {
          exec(doc.id, revertTextCommand(doc, pageKey, id));
          setTextEditSel(null);
        }}
      >
        Revert to original
      </button>
    </div>
  );
}

// ---- the panel with its two tabs -------------------------------------------------------

export function SidePanel({ onJump }: { onJump: (entry: CommentEntry) => void }) {
  const editor = useEditor();
  const [tab, setTab] = useState<"props" | "comments">("props");
  const startupShown = useStartupShown();
  const count = commentsOf(editor.session).length;
  const tabs = [
    ["props", "Properties"],
    ["comments", count > 0 ? `Comments (${count})` : "Comments"],
  ] as const;
  return (
    <aside className="side-panel">
      <PanelTabs tabs={tabs} value={tab} onChange={setTab} />
      <div className="side-panel-body">
        {!startupShown ? null : tab === "comments" ? (
          <CommentsList onJump={onJump} />
        ) : editor.tool === "edittext" && editor.textEditSel ? (
          <EditedTextPanel />
        ) : (
          <PropertiesPanel />
        )}
      </div>
    </aside>
  );
}
