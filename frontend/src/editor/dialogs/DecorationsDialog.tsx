// "Page numbers & watermark": edits a copy of the document's decorations,
// shows it on every page while open, and applies it as one command.
import { useEffect, useState } from "react";

import { pickFile } from "../../tools/dialogs";
import { readFileBytes } from "../../core/host";
import { toImageAsset } from "../../core/imagesLater";
import { imageExtensions } from "../../core/paths";
import type { EditCommand } from "../../model/history";
import type { Doc } from "../../model/model";
import { decorationsCommand } from "../../model/editCommands";
import { defaultDecorations, type DecorationPos, type Decorations } from "../../model/records";
import { Modal, SegmentedControl, Slider, Switch } from "../../ui";
import { useEditor } from "../objects/editorStore";
import { ColorPicker } from "../objects/Pickers";
import {
  decorationRows,
  decorationsApply,
  pageNumberPresets,
  presetSample,
  rowValue,
  slotLabels,
  withNumberField,
  withRow,
  type NumberField,
} from "./decorationEdits";

export interface DecorationsDialogProps {
  session: Doc;
  onExec: (command: EditCommand) => void;
  onClose: () => void;
}

function copyOf(d: Decorations): Decorations {
  // The image bytes are shared on purpose: they are never changed in place.
  const image = d.watermark.image;
  const copy = structuredClone({ ...d, watermark: { ...d.watermark, image: undefined } }) as Decorations;
  if (image) copy.watermark.image = image;
  else delete copy.watermark.image;
  return copy;
}

async function chooseImage(): Promise<Decorations["watermark"]["image"] | null> {
  try {
    const path = await pickFile("Images", imageExtensions);
    if (!path) return null;
    return await toImageAsset(await readFileBytes(path));
  } catch {
    // A file that can't be read or decoded changes nothing.
    return null;
  }
}

export function DecorationsDialog({ session, onExec, onClose }: DecorationsDialogProps) {
  const { setDecoPreview } = useEditor();
  const [d, setD] = useState<Decorations>(() => copyOf(session.decorations ?? defaultDecorations()));

  useEffect(() => setDecoPreview(d), [d, setDecoPreview]);
  useEffect(() => () => setDecoPreview(null), [setDecoPreview]);

  const wm = d.watermark;
  const setWm = (change: Partial<Decorations["watermark"]>) => setD((cur) => ({ ...cur, watermark: { ...cur.watermark, ...change } }));
  const numberInput = (field: NumberField, value: number, title?: string) => (
    <input
      className="text-input deco-num"
      inputMode="numeric"
      title={title}
      aria-label={title}
      defaultValue={String(value)}
      onChange={(e) => {
        const text = e.currentTarget.value;
        setD((cur) => withNumberField(cur, field, text));
      }}
    />
  );

  const pickImageWatermark = async () => {
    const image = await chooseImage();
    if (image) setWm({ kind: "image", image, size: 0.5, enabled: true });
    return image;
  };

  const apply = () => {
    const command = decorationsApply(session, d);
    if (command) onExec(command);
    onClose();
  };

  return (
    <Modal
      title="Page numbers & watermark"
      wide
      onCancel={onClose}
      extra={
        session.decorations
          ? [
              {
                label: "Remove all",
                onClick: () => {
                  onExec(decorationsCommand(session, undefined));
                  onClose();
                },
              },
            ]
          : []
      }
      primary={{ label: "Apply", onClick: apply }}
    >
      <div className="deco-dialog">
        <p className="text-muted deco-note">
          Tokens: <code>{"{n}"}</code> page, <code>{"{total}"}</code> pages, <code>{"{date}"}</code>,{" "}
          <code>{"{filename}"}</code>, <code>{"{bates}"}</code>
        </p>
        {decorationRows.map((row) => {
          const v = rowValue(d, row);
          const set = (change: Parameters<typeof withRow>[2]) => setD((cur) => withRow(cur, row, change));
          const preset = pageNumberPresets.includes(v.text) ? v.text : "custom";
          return (
            <div key={row.id}>
              <div className="deco-row" data-row={row.id}>
                <Switch checked={v.enabled} onChange={(on) => set({ enabled: on })} label={row.label} />
                <span className="deco-label">{row.label}</span>
                {row.id === "number" && (
                  <select
                    className="text-input"
                    value={preset}
                    aria-label="Format"
                    onChange={(e) => {
                      if (e.currentTarget.value !== "custom") set({ text: e.currentTarget.value, enabled: true });
                    }}
                  >
                    {pageNumberPresets.map((p) => (
                      <option key={p} value={p}>
                        {presetSample(p)}
                      </option>
                    ))}
                    <option value="custom">Custom…</option>
                  </select>
                )}
                <input
                  className="text-input deco-text"
                  value={v.text}
                  aria-label={`${row.label} text`}
                  onChange={(e) => set({ text: e.currentTarget.value, enabled: true })}
                />
                <select
                  className="text-input"
                  value={v.pos}
                  aria-label={`${row.label} position`}
                  onChange={(e) => set({ pos: e.currentTarget.value as DecorationPos })}
                >
                  {row.slots.map((s) => (
                    <option key={s} value={s}>
                      {slotLabels[s]}
                    </option>
                  ))}
                </select>
              </div>
              {row.id === "bates" && v.enabled && (
                <div className="deco-row deco-sub">
                  <span className="deco-label">Bates</span>
                  <input
                    className="text-input deco-affix"
                    placeholder="Prefix"
                    value={d.bates.prefix}
                    onChange={(e) => {
                      const prefix = e.currentTarget.value;
                      setD((cur) => ({ ...cur, bates: { ...cur.bates, prefix } }));
                    }}
                  />
                  {numberInput("batesStart", d.bates.start, "First number")}
                  {numberInput("digits", d.bates.digits, "Digits")}
                  <input
                    className="text-input deco-affix"
                    placeholder="Suffix"
                    value={d.bates.suffix}
                    onChange={(e) => {
                      const suffix = e.currentTarget.value;
                      setD((cur) => ({ ...cur, bates: { ...cur.bates, suffix } }));
                    }}
                  />
                </div>
              )}
            </div>
          );
        })}
        <div className="deco-row deco-sub">
          <span className="deco-label">Numbering</span>
          start at {numberInput("start", d.start, "Start at")} skip first {numberInput("skipFirst", d.skipFirst, "Skip first")} pages
        </div>
        <div className="deco-row deco-sub">
          <span className="deco-label">Text style</span>
          <SegmentedControl
            value={d.font}
            options={[
              { value: "helvetica", label: "Sans" },
              { value: "times", label: "Serif" },
              { value: "courier", label: "Mono" },
            ]}
            onChange={(font) => setD((cur) => ({ ...cur, font }))}
          />
          <button type="button" className={d.bold ? "chip on" : "chip"} onClick={() => setD((cur) => ({ ...cur, bold: !cur.bold }))}>
            B
          </button>
          <Slider value={d.size} min={6} max={24} step={0.5} label="Size" format={(v) => `${v}pt`} onChange={(size) => setD((cur) => ({ ...cur, size }))} />
          margin
          <Slider value={d.margin} min={6} max={72} step={1} label="Margin" format={(v) => `${v}pt`} onChange={(margin) => setD((cur) => ({ ...cur, margin }))} />
        </div>
        <div className="deco-row deco-sub">
          <span className="deco-label">Color</span>
          <ColorPicker value={d.color} onChange={(color) => color && setD((cur) => ({ ...cur, color }))} />
        </div>
        <div className="deco-row deco-wm">
          <Switch checked={wm.enabled} onChange={(on) => setWm({ enabled: on })} label="Watermark" />
          <span className="deco-label">Watermark</span>
          <SegmentedControl
            value={wm.kind}
            options={[
              { value: "text", label: "Text" },
              { value: "image", label: "Image" },
            ]}
            onChange={(kind) => {
              if (kind === "text") setWm({ kind: "text", size: 72 });
              else if (wm.image) setWm({ kind: "image", size: 0.5 });
              // Without an image the choice runs first; closing it still switches the watermark on.
              else void pickImageWatermark().then((image) => image || setWm({ enabled: true }));
            }}
          />
          {wm.kind === "text" ? (
            <input
              className="text-input deco-text"
              aria-label="Watermark text"
              value={wm.text}
              onChange={(e) => setWm({ text: e.currentTarget.value, enabled: true })}
            />
          ) : (
            <button type="button" className="btn btn-small btn-secondary" onClick={() => void pickImageWatermark()}>
              {wm.image ? "Change image…" : "Choose image…"}
            </button>
          )}
        </div>
        {wm.enabled && (
          <>
            <div className="deco-row deco-sub">
              <span className="deco-label">Look</span>
              opacity
              <Slider value={wm.opacity} min={0.05} max={1} step={0.05} label="Opacity" format={(v) => `${Math.round(v * 100)}%`} onChange={(opacity) => setWm({ opacity })} />
              angle
              <Slider value={wm.rotation} min={-90} max={90} step={1} label="Angle" format={(v) => `${v}°`} onChange={(rotation) => setWm({ rotation })} />
            </div>
            <div className="deco-row deco-sub">
              size
              {wm.kind === "text" ? (
                <Slider value={wm.size} min={12} max={200} step={1} label="Watermark size" format={(v) => `${v}pt`} onChange={(size) => setWm({ size })} />
              ) : (
                <Slider value={wm.size} min={0.05} max={1} step={0.05} label="Watermark size" format={(v) => `${Math.round(v * 100)}%`} onChange={(size) => setWm({ size })} />
              )}
              <SegmentedControl
                value={wm.layout}
                options={[
                  { value: "center", label: "Center" },
                  { value: "tile", label: "Tile" },
                ]}
                onChange={(layout) => setWm({ layout })}
              />
              <label className="check">
                <input type="checkbox" checked={wm.under} onChange={(e) => setWm({ under: e.currentTarget.checked })} /> Behind content
              </label>
            </div>
            {wm.kind === "text" && (
              <div className="deco-row deco-sub">
                <span className="deco-label">Color</span>
                <ColorPicker value={wm.color} onChange={(color) => color && setWm({ color })} />
              </div>
            )}
          </>
        )}
      </div>
    </Modal>
  );
}
