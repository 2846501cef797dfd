// The signatures page: make a signature by drawing, typing or uploading a
// picture, and pick or delete the saved ones. The saved list and the chosen
// signature live in the signatures store, so they outlast the page.

import { useEffect, useRef, useState } from "react";
import type { PointerEvent as ReactPointerEvent } from "react";

import { useNotice } from "../core/docs/notice";
import { errorText, readFileBytes } from "../core/host";
import { canvasToPng } from "../core/imageFiles";
import { imageExtensions } from "../core/paths";
import { useSignatures } from "../core/signatures";
import { scriptFonts } from "../model/text/fontCatalogue";
import { pickFile } from "../tools/dialogs";
import { Icon, SegmentedControl } from "../ui";
import { nextPenWidth, penStartWidth } from "./inkPixels";
import { removeBackground, scriptFamily, trimToInk, typedSignaturePng } from "./signatureImages";
import { useSignatureSave } from "./useSignatureSave";
import "./signatures.css";

export const inkColors = ["#111111", "#1a3cff", "#0b3d91"] as const;

type Mode = "draw" | "type" | "upload";
const modes: { value: Mode; label: string }[] = [
  { value: "draw", label: "Draw" },
  { value: "type", label: "Type" },
  { value: "upload", label: "Upload" },
];

export function SignaturesPane() {
  const [mode, setMode] = useState<Mode>("draw");
  return (
    <div className="pane scroll signatures">
      <section className="card sig-create">
        <div className="sig-head">
          <h2 className="card-title rgb-chase">New signature</h2>
          <div className="sig-space" />
          <SegmentedControl value={mode} options={modes} onChange={setMode} />
        </div>
        {mode === "draw" && <DrawSignaturePanel />}
        {mode === "type" && <TypeSignaturePanel />}
        {mode === "upload" && <UploadSignaturePanel />}
      </section>
      <SavedSignatures />
    </div>
  );
}

function InkSwatches({ ink, onInk }: { ink: string; onInk: (c: string) => void }) {
  return (
    <>
      <span className="sig-label">Ink</span>
      {inkColors.map((c) => (
        <button
          key={c}
          type="button"
          className={c === ink ? "swatch on" : "swatch"}
          style={{ background: c }}
          aria-label={c}
          aria-pressed={c === ink}
          onClick={() => onInk(c)}
        />
      ))}
    </>
  );
}

interface Stroke {
  p: { x: number; y: number };
  mid: { x: number; y: number };
  t: number;
  w: number;
  r: number;
  rect: DOMRect;
}

export function DrawSignaturePanel() {
  const padRef = useRef<HTMLCanvasElement>(null);
  const stroke = useRef<Stroke | null>(null);
  const [ink, setInk] = useState<string>(inkColors[0]);
  const [empty, setEmpty] = useState(true);
  const { save, saving } = useSignatureSave();

  // The buffer is sized once: a later resize maps samples by the ratio alone.
  useEffect(() => {
    const pad = padRef.current!;
    const r = window.devicePixelRatio || 1;
    pad.width = Math.max(1, Math.round(pad.clientWidth * r));
    pad.height = Math.max(1, Math.round(pad.clientHeight * r));
  }, []);

  const ctx = () => padRef.current!.getContext("2d")!;
  const mapped = (s: Stroke, e: { clientX: number; clientY: number }) => ({
    x: (e.clientX - s.rect.left) * s.r,
    y: (e.clientY - s.rect.top) * s.r,
  });

  const onDown = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const r = window.devicePixelRatio || 1;
    const rect = e.currentTarget.getBoundingClientRect();
    const s: Stroke = { p: { x: 0, y: 0 }, mid: { x: 0, y: 0 }, t: performance.now(), w: penStartWidth * r, r, rect };
    s.p = mapped(s, e);
    s.mid = s.p;
    stroke.current = s;
    const c = ctx();
    c.strokeStyle = ink;
    c.fillStyle = ink;
    c.lineCap = "round";
    c.lineJoin = "round";
    c.beginPath();
    c.arc(s.p.x, s.p.y, s.w / 2, 0, Math.PI * 2);
    c.fill();
  };

  const onMove = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    const s = stroke.current;
    if (!s) return;
    const native = e.nativeEvent;
    const samples = typeof native.getCoalescedEvents === "function" ? native.getCoalescedEvents() : [];
    const c = ctx();
    for (const sample of samples.length ? samples : [native]) {
      const q = mapped(s, sample);
      const now = performance.now();
      const speed = Math.hypot(q.x - s.p.x, q.y - s.p.y) / Math.max(1, now - s.t);
      s.w = nextPenWidth(s.w, speed, s.r);
      const m = { x: (s.p.x + q.x) / 2, y: (s.p.y + q.y) / 2 };
      c.lineWidth = s.w;
      c.beginPath();
      c.moveTo(s.mid.x, s.mid.y);
      c.quadraticCurveTo(s.p.x, s.p.y, m.x, m.y);
      c.stroke();
      s.mid = m;
      s.p = q;
      s.t = now;
    }
  };

  const onUp = () => {
    const s = stroke.current;
    if (!s) return;
    stroke.current = null;
    const c = ctx();
    c.beginPath();
    c.moveTo(s.mid.x, s.mid.y);
    c.lineTo(s.p.x, s.p.y);
    c.stroke();
    setEmpty(false);
  };

  const clear = () => {
    const pad = padRef.current!;
    ctx().clearRect(0, 0, pad.width, pad.height);
    setEmpty(true);
  };

  const onSave = async () => {
    // The image is taken now; a Clear while the save runs doesn't change it.
    const trimmed = trimToInk(padRef.current!, 6);
    const ok = await save(async () => (trimmed ? canvasToPng(trimmed) : null));
    if (ok) clear();
  };

  return (
    <div className="sig-panel">
      <canvas
        ref={padRef}
        className="sig-pad"
        data-testid="signature-pad"
        onPointerDown={onDown}
        onPointerMove={onMove}
        onPointerUp={onUp}
        onPointerCancel={onUp}
      />
      <div className="sig-actions">
        <InkSwatches ink={ink} onInk={setInk} />
        <div className="sig-space" />
        <button type="button" className="btn btn-secondary" disabled={empty} onClick={clear}>
          Clear
        </button>
        <button type="button" className="btn btn-primary" disabled={empty || saving} onClick={() => void onSave()}>
          Save signature
        </button>
      </div>
    </div>
  );
}

export function TypeSignaturePanel() {
  const [name, setName] = useState("");
  const [fontId, setFontId] = useState(scriptFonts[0]!.id);
  const [ink, setInk] = useState<string>(inkColors[0]);
  const { save, saving } = useSignatureSave();
  const font = scriptFonts.find((f) => f.id === fontId) ?? scriptFonts[0]!;

  const onSave = async () => {
    if (await save(() => typedSignaturePng(name, font, ink))) setName("");
  };

  return (
    <div className="sig-panel">
      <input
        className="text-input sig-name"
        type="text"
        placeholder="Type your name"
        value={name}
        onChange={(e) => setName(e.target.value)}
      />
      <div className="sig-fonts">
        {scriptFonts.map((f) => (
          <button
            key={f.id}
            type="button"
            className={f.id === fontId ? "sig-font on" : "sig-font"}
            aria-pressed={f.id === fontId}
            onClick={() => setFontId(f.id)}
          >
            <span className="sig-font-sample" style={{ fontFamily: `"${scriptFamily(f)}", cursive`, color: ink }}>
              {name || "Your Name"}
            </span>
            <span className="sig-font-label">{f.label}</span>
          </button>
        ))}
      </div>
      <div className="sig-actions">
        <InkSwatches ink={ink} onInk={setInk} />
        <div className="sig-space" />
        <button
          type="button"
          className="btn btn-primary"
          disabled={name.trim() === "" || saving}
          onClick={() => void onSave()}
        >
          Save signature
        </button>
      </div>
    </div>
  );
}

export function UploadSignaturePanel() {
  const [image, setImage] = useState<{ bytes: Uint8Array; url: string } | null>(null);
  const { save, saving } = useSignatureSave();
  const { notify } = useNotice();
  const held = useRef<string | null>(null);

  const replace = (next: { bytes: Uint8Array; url: string } | null) => {
    if (held.current) URL.revokeObjectURL(held.current);
    held.current = next?.url ?? null;
    setImage(next);
  };
  useEffect(
    () => () => {
      if (held.current) URL.revokeObjectURL(held.current);
    },
    [],
  );

  const choose = async () => {
    try {
      const path = await pickFile("Images", imageExtensions);
      if (!path) return;
      const png = await removeBackground(await readFileBytes(path));
      replace({ bytes: png, url: URL.createObjectURL(new Blob([png as Uint8Array<ArrayBuffer>], { type: "image/png" })) });
    } catch (err) {
      notify(errorText(err), "error");
    }
  };

  const onSave = async () => {
    const bytes = image?.bytes;
    if (await save(async () => bytes ?? null)) replace(null);
  };

  return (
    <div className="sig-panel">
      <p className="text-muted">
        Photo or scan of your signature on white paper. White becomes transparent and the edges are trimmed.
      </p>
      <div className="sig-preview">
        {image ? <img src={image.url} alt="Signature" draggable={false} /> : <span className="text-muted">No image chosen</span>}
      </div>
      <div className="sig-actions">
        <button type="button" className="btn btn-secondary" onClick={() => void choose()}>
          Choose image
        </button>
        <div className="sig-space" />
        <button type="button" className="btn btn-primary" disabled={!image || saving} onClick={() => void onSave()}>
          Save signature
        </button>
      </div>
    </div>
  );
}

function SavedSignatures() {
  const { signatures, loading, activeId, setActiveId, remove } = useSignatures();
  return (
    <section className="card">
      <h2 className="card-title">Saved signatures</h2>
      {loading ? (
        <p className="text-muted">Loading…</p>
      ) : signatures.length === 0 ? (
        <p className="text-muted">None yet. Create one above, then use the Sign tool in the editor to place it.</p>
      ) : (
        <div className="sig-grid">
          {signatures.map((s) => (
            <div
              key={s.id}
              className={s.id === activeId ? "sig-tile active" : "sig-tile"}
              title="Use this signature with the Sign tool"
              role="button"
              tabIndex={0}
              aria-pressed={s.id === activeId}
              data-id={s.id}
              onClick={() => setActiveId(s.id)}
              onKeyDown={(e) => {
                if (e.key === "Enter" || e.key === " ") setActiveId(s.id);
              }}
            >
              <img src={s.url} alt="Signature" draggable={false} />
              {s.id === activeId && <span className="sig-badge">In use</span>}
              <button
                type="button"
                className="sig-delete"
                aria-label="Delete signature"
                onClick={(e) => {
                  e.stopPropagation();
                  // A failed delete leaves the tile; there's nothing more to say.
                  void remove(s.id).catch(() => {});
                }}
              >
                <Icon name="delete" />
              </button>
            </div>
          ))}
        </div>
      )}
    </section>
  );
}
