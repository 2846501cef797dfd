// The front end's side of portable mode: where the data lives, the copy to a
// USB stick or a folder, the sidebar's "Portable" pill and the one-time
// hand-over of the settings a new portable copy was made with.

import { useEffect, useRef, useState } from "react";

import { invoke, listen } from "../bridge";
import { errorText } from "../core/host";
import { pickFolder } from "../tools/dialogs";
import { Card, Modal, ProgressBar, SettingRow } from "../ui";
import { Pill } from "../tools/Pill";
import {
  copyPercent,
  driveRootText,
  exportLocalStorage,
  formatDriveSize,
  importLocalStorage,
  type CopyProgress,
} from "./portableData";

export interface PortableInfo {
  portable: boolean;
  data_dir: string;
}

export interface RemovableDrive {
  root: string;
  label: string;
  free: number;
  total: number;
}

// The program's file name in a copy, which the user starts from there.
export const copyExeName = "vornelo-pdf";

// Asked once per load; every holder shares the one answer.
let portableInfo: Promise<PortableInfo | null> | null = null;

export function usePortableInfo(): PortableInfo | null {
  const [info, setInfo] = useState<PortableInfo | null>(null);
  useEffect(() => {
    let alive = true;
    portableInfo ??= invoke<PortableInfo>("portable_info").catch(() => null);
    void portableInfo.then((value) => alive && setInfo(value));
    return () => {
      alive = false;
    };
  }, []);
  return info;
}

/** Forgets the shared answer (tests start each case afresh). */
export function resetPortableInfo(): void {
  portableInfo = null;
}

export function PortableCard() {
  const info = usePortableInfo();
  const [copyOpen, setCopyOpen] = useState(false);
  const hint = !info
    ? "..."
    : info.portable
      ? `Your settings and signatures stay with this copy, in ${info.data_dir}`
      : `Your settings and signatures are stored in ${info.data_dir}`;
  return (
    <Card title="PORTABLE / USB">
      <SettingRow label={info?.portable ? "Running as a portable copy" : "Data location"} hint={hint}>
        <button
          type="button"
          className="btn btn-secondary"
          disabled={!info}
          onClick={() => info && void invoke("open_folder", { path: info.data_dir }).catch(() => {})}
        >
          Open folder
        </button>
      </SettingRow>
      <SettingRow
        label="Make a portable copy"
        hint="Copy Vornelo PDF to a USB stick (or any folder) to use it on other Linux PCs without installing."
      >
        <button type="button" className="btn btn-secondary" onClick={() => setCopyOpen(true)}>
          Copy to USB…
        </button>
      </SettingRow>
      {copyOpen && <PortableCopyDialog onClose={() => setCopyOpen(false)} />}
    </Card>
  );
}

// Drives come and go while the dialog is open.
export const drivePollMs = 3000;

export function PortableCopyDialog({ onClose }: { onClose: () => void }) {
  const [drives, setDrives] = useState<RemovableDrive[] | null>(null);
  const [folder, setFolder] = useState<string | null>(null);
  const [target, setTarget] = useState<string | null>(null);
  const [settings, setSettings] = useState(true);
  const [signatures, setSignatures] = useState(true);
  const [progress, setProgress] = useState<CopyProgress | null>(null);
  const [result, setResult] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  const copying = progress !== null && result === null && error === null;
  const locked = copying || result !== null;

  useEffect(() => {
    alive.current = true;
    const poll = () =>
      void invoke<RemovableDrive[]>("list_removable_drives")
        .catch(() => [] as RemovableDrive[])
        .then((list) => {
          if (!alive.current) return;
          const got = Array.isArray(list) ? list : [];
          setDrives(got);
          setTarget((t) => t ?? got[0]?.root ?? null);
        });
    poll();
    const timer = setInterval(poll, drivePollMs);
    const off = listen<CopyProgress>("portable-copy-progress", (e) => alive.current && setProgress(e.payload)).catch(
      () => () => {},
    );
    return () => {
      alive.current = false;
      clearInterval(timer);
      void off.then((f) => f());
    };
  }, []);

  const chooseFolder = async () => {
    const chosen = await pickFolder(undefined, "Copy Vornelo PDF to...").catch(() => null);
    if (!chosen || !alive.current) return;
    setFolder(chosen);
    setTarget(chosen);
  };

  const copy = async () => {
    if (!target) return;
    setError(null);
    setResult(null);
    setProgress({ done: 0, total: 0 });
    try {
      const made = await invoke<string>("make_portable_copy", {
        options: { target, settings, signatures, local_storage: settings ? exportLocalStorage() : null },
      });
      if (alive.current) setResult(made);
    } catch (err) {
      if (!alive.current) return;
      setError(errorText(err));
      setProgress(null);
    }
  };

  const percent = progress ? copyPercent(progress) : 0;
  const rows: { key: string; left: string; right: string }[] = [
    ...(drives ?? []).map((d) => ({
      key: d.root,
      left: `${driveRootText(d.root)} ${d.label || "USB drive"}`,
      right: `${formatDriveSize(d.free)} free of ${formatDriveSize(d.total)}`,
    })),
    ...(folder ? [{ key: folder, left: folder, right: "Folder" }] : []),
  ];

  return (
    <Modal
      title="Copy to USB"
      onCancel={() => {
        if (!copying) onClose();
      }}
      cancel={result !== null ? { label: "Done", onClick: onClose } : { onClick: onClose, disabled: copying }}
      primary={
        result !== null
          ? { label: "Open folder", onClick: () => void invoke("open_folder", { path: result }).catch(() => {}) }
          : { label: copying ? `Copying ${percent}%` : "Copy", disabled: !target, busy: copying, onClick: () => void copy() }
      }
    >
      <div className="portable-copy">
        <p>
          Puts a portable copy of Vornelo PDF in a <b>Vornelo PDF</b> folder on the drive. Run it on any Linux PC,
          nothing to install. It keeps its own settings and signatures on the stick.
        </p>
        <div className="drive-list" role="listbox" aria-label="Where to copy">
          {drives === null ? (
            <div className="text-muted">Looking for USB drives...</div>
          ) : rows.length === 0 ? (
            <div className="text-muted">No USB drive found. Plug one in, or choose a folder.</div>
          ) : (
            rows.map((r) => (
              <button
                key={r.key}
                type="button"
                role="option"
                aria-selected={r.key === target}
                className={r.key === target ? "drive-row on" : "drive-row"}
                disabled={locked}
                onClick={() => setTarget(r.key)}
              >
                <span className="drive-name">{r.left}</span>
                <span className="text-muted">{r.right}</span>
              </button>
            ))
          )}
        </div>
        <button type="button" className="btn btn-secondary btn-small" disabled={locked} onClick={() => void chooseFolder()}>
          Choose folder…
        </button>
        <label className="check-row">
          <input type="checkbox" checked={settings} disabled={locked} onChange={(e) => setSettings(e.target.checked)} />
          <b>Settings</b>
        </label>
        <label className="check-row">
          <input type="checkbox" checked={signatures} disabled={locked} onChange={(e) => setSignatures(e.target.checked)} />
          <b>Saved signatures</b>
        </label>
        {progress && error === null && <ProgressBar value={result !== null ? 1 : percent / 100} />}
        {result !== null && (
          <p className="copy-note">
            Copied to {result}. Run "{copyExeName}" from there.
          </p>
        )}
        {error !== null && <p className="text-danger">{error}</p>}
      </div>
    </Modal>
  );
}

// Once per load, however often the pill mounts.
let importRan = false;

/**
 * Takes the settings a new portable copy was made with, stores them, and
 * only then lets the host delete them; the reload starts every page from
 * the imported values. A failure anywhere leaves the host's copy for the
 * next start, and nothing reloads.
 */
export async function runLocalStorageImport(reload: () => void = () => window.location.reload()): Promise<boolean> {
  try {
    const text = await invoke<string | null>("take_local_storage_import");
    if (!text) return false;
    importLocalStorage(text);
    await invoke("clear_local_storage_import");
  } catch {
    return false;
  }
  reload();
  return true;
}

export function useLocalStorageImport(): void {
  useEffect(() => {
    if (importRan) return;
    importRan = true;
    void runLocalStorageImport();
  }, []);
}

export function PortablePill() {
  useLocalStorageImport();
  const info = usePortableInfo();
  if (!info?.portable) return null;
  return (
    <Pill tone="muted" title={`Portable copy. Data is kept in ${info.data_dir}`}>
      Portable
    </Pill>
  );
}
