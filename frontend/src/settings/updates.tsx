// Offering and installing updates: the hook each holder keeps its own state
// in (the install's is the window's), the install button, the settings page's UPDATES card and the sidebar's
// pill. The install ends the program, so it asks first while work is unsaved.

import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";

import { invoke, listen } from "../bridge";
import { useOpenDocuments } from "../core/docs/documents";
import { errorText } from "../core/host";
import { undoTop } from "../model/history";
import { UnsavedChangesDialog } from "../ui/UnsavedChangesDialog";
import { Card, SettingRow } from "../ui";

export interface UpdateInfo {
  version: string;
  notes: string | null;
}

export interface UpdateStatus {
  current_version: string;
  available: UpdateInfo | null;
}

export interface Updater {
  status: UpdateStatus | null;
  checking: boolean;
  progress: number | null;
  message: string | null;
  /** How the last check ended; null before any has. */
  lastCheck: "ok" | "failed" | null;
  check(silent?: boolean): Promise<void>;
  /**
   * Downloads the update, then installs it once `proceed` (asked after the
   * download, with the package checked) says so; without it, at once.
   */
  install(proceed?: () => Promise<boolean>): Promise<void>;
}

export const upToDateText = "You're on the latest version.";
export const unreachableText = "Couldn't reach the update server. Check your connection and try again.";

// The install is one for the whole window: the card and the pill both show
// it, whichever started it, and a failure frees both their buttons. Progress
// counts only while an install runs, so a late progress event can't bring a
// dead "Downloading" button back.
interface InstallState {
  running: boolean;
  progress: number | null;
  failure: string | null;
}
let installState: InstallState = { running: false, progress: null, failure: null };
const installWatchers = new Set<() => void>();
function setInstall(next: Partial<InstallState>): void {
  installState = { ...installState, ...next };
  for (const w of installWatchers) w();
}
function watchInstall(w: () => void): () => void {
  installWatchers.add(w);
  return () => installWatchers.delete(w);
}
/** Forgets the window's install (tests start over with it). */
export function resetInstallState(): void {
  setInstall({ running: false, progress: null, failure: null });
}

export function useUpdater(): Updater {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const [checking, setChecking] = useState(false);
  const install0 = useSyncExternalStore(watchInstall, () => installState);
  const progress = install0.progress;
  const [ownMessage, setMessage] = useState<string | null>(null);
  const message = install0.failure ?? ownMessage;
  const [lastCheck, setLastCheck] = useState<"ok" | "failed" | null>(null);

  useEffect(() => {
    let alive = true;
    void invoke<UpdateStatus>("get_update_status")
      .then((s) => alive && setStatus(s))
      .catch(() => {});
    const offs = [
      listen<UpdateInfo>("update-available", (e) => {
        // Without a status of its own the holder has nothing to put it in.
        if (alive) setStatus((s) => (s ? { ...s, available: e.payload } : s));
      }),
      listen<number>("update-progress", (e) => {
        if (installState.running && typeof e.payload === "number") setInstall({ progress: e.payload });
      }),
    ];
    return () => {
      alive = false;
      for (const off of offs) void off.then((f) => f()).catch(() => {});
    };
  }, []);

  const check = useCallback(async (silent = false) => {
    setChecking(true);
    setMessage(null);
    setInstall({ failure: null });
    try {
      const s = await invoke<UpdateStatus>("check_for_update");
      setStatus(s);
      setLastCheck("ok");
      if (!s.available && !silent) setMessage(upToDateText);
    } catch {
      setLastCheck("failed");
      if (!silent) setMessage(unreachableText);
    } finally {
      setChecking(false);
    }
  }, []);

  const install = useCallback(async (proceed?: () => Promise<boolean>) => {
    if (installState.running) return;
    setMessage(null);
    setInstall({ running: true, progress: 0, failure: null });
    try {
      await invoke("download_update");
      if (proceed && !(await proceed())) {
        setInstall({ running: false, progress: null });
        return;
      }
      setInstall({ progress: 100 });
      await invoke("install_update");
    } catch (err) {
      setInstall({ running: false, progress: null, failure: `Update failed: ${errorText(err)}` });
    }
  }, []);

  return { status, checking, progress, message, lastCheck, check, install };
}

export function updateButtonLabel(progress: number | null): string {
  if (progress === null) return "Update now";
  return progress < 100 ? `Downloading ${progress}%` : "Installing...";
}

export function UpdateButton({ progress, onClick, small }: { progress: number | null; onClick: () => void; small?: boolean }) {
  return (
    <button
      type="button"
      className={small ? "btn btn-primary btn-small" : "btn btn-primary"}
      disabled={progress !== null}
      onClick={onClick}
    >
      {updateButtonLabel(progress)}
    </button>
  );
}

/**
 * The install, asked about first while a document has unsaved changes: the
 * program ends as the update goes in. Typing still open counts as a change.
 * The download takes a while, and work goes on meanwhile; once it is in, a
 * document changed since the first answer (or unsaved without one) asks again.
 */
function useGuardedInstall(install: (proceed?: () => Promise<boolean>) => Promise<void>) {
  const { commitPendingEdits } = useOpenDocuments();
  const [asking, setAsking] = useState<{ count: number; answer: (go: boolean) => void } | null>(null);
  // Each unsaved document's last step when the user agreed to lose it.
  const agreed = useRef(new Map<string, unknown>());
  const unsaved = () => commitPendingEdits().filter((d) => d.dirty);
  const pending = useRef<((go: boolean) => void) | null>(null);
  const ask = (count: number) =>
    new Promise<boolean>((resolve) => {
      const answer = (go: boolean) => {
        pending.current = null;
        resolve(go);
      };
      pending.current = answer;
      setAsking({ count, answer });
    });
  // A holder that goes away while asking (the settings page left) takes
  // no answer for a yes.
  useEffect(() => () => pending.current?.(false), []);
  const afterDownload = async () => {
    const docs = unsaved();
    const changed = docs.some((d) => !agreed.current.has(d.id) || agreed.current.get(d.id) !== undoTop(d));
    return !changed || ask(docs.length);
  };
  const request = () => {
    void (async () => {
      const docs = unsaved();
      if (docs.length > 0 && !(await ask(docs.length))) return;
      // Agreed to what there is now, typing committed since included.
      agreed.current = new Map(unsaved().map((d) => [d.id, undoTop(d)]));
      await install(afterDownload);
    })();
  };
  const dialog = asking ? (
    <UnsavedChangesDialog
      count={asking.count}
      confirmLabel="Update anyway"
      onBack={() => {
        setAsking(null);
        asking.answer(false);
      }}
      onConfirm={() => {
        setAsking(null);
        asking.answer(true);
      }}
    />
  ) : null;
  return { request, dialog };
}

/** The card's heading: "up to date" only once a check has said so. */
export function updateCardLabel(offer: UpdateInfo | null, lastCheck: Updater["lastCheck"], checking: boolean): string {
  if (offer) return `Version ${offer.version} is available`;
  if (checking) return "Checking for updates...";
  if (lastCheck === "ok") return "Vornelo PDF is up to date";
  return lastCheck === "failed" ? "Couldn't check for updates" : "Updates";
}

export function UpdateCard() {
  const updater = useUpdater();
  const { status, checking, progress, message, lastCheck, check, install } = updater;
  const guarded = useGuardedInstall(install);
  useEffect(() => {
    void check(true);
  }, [check]);
  const offer = status?.available ?? null;
  return (
    <Card title="UPDATES">
      <SettingRow
        label={updateCardLabel(offer, lastCheck, checking)}
        hint={`You have version ${status?.current_version ?? "..."}. Updates are free forever and are checked for automatically; installing takes a few seconds and reopens the app.`}
      >
        {offer ? (
          <UpdateButton progress={progress} onClick={guarded.request} />
        ) : (
          <button type="button" className="btn btn-secondary" disabled={checking} onClick={() => void check()}>
            {checking ? "Checking..." : "Check for updates"}
          </button>
        )}
      </SettingRow>
      {/* The feed's notes are text: React never reads them as markup. */}
      {offer?.notes && <div className="setting-hint update-notes">{offer.notes}</div>}
      {message && (
        <div className={message.startsWith("Update failed") ? "text-danger update-message" : "text-muted update-message"}>
          {message}
        </div>
      )}
      {guarded.dialog}
    </Card>
  );
}

export function UpdatePill() {
  const { status, progress, message, install } = useUpdater();
  const guarded = useGuardedInstall(install);
  const offer = status?.available;
  if (!offer) return null;
  return (
    <div className="update-pill">
      <span className="pill">
        <span className="dot-success" />v{offer.version} ready
      </span>
      <UpdateButton small progress={progress} onClick={guarded.request} />
      {message && <div className="text-danger update-message">{message}</div>}
      {guarded.dialog}
    </div>
  );
}
