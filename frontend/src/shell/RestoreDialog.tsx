// The offer to reopen work autosaved before the program last ended unexpectedly.

import { useState } from "react";

import { useDocs } from "../core/docsStore";
import { errorText } from "../core/host";
import { deleteRecovery, restoreDoc } from "../core/saving/recoveryClient";
import type { RecoverySnapshot } from "../core/saving/recoveryClient";
import { Modal } from "../ui";

export interface RestoreDialogProps {
  snaps: RecoverySnapshot[];
  onDone: (restored: number) => void;
}

export function RestoreDialog({ snaps, onDone }: RestoreDialogProps) {
  const { addSession, notify } = useDocs();
  const [ticked, setTicked] = useState(() => new Set(snaps.map((s) => s.id)));
  const [working, setWorking] = useState(false);

  const walk = async (restore: boolean) => {
    setWorking(true);
    let restored = 0;
    for (const snap of snaps) {
      if (restore && ticked.has(snap.id)) {
        try {
          await addSession(await restoreDoc(snap));
          restored += 1;
        } catch (err) {
          notify(`Couldn't restore ${snap.title}: ${errorText(err)}`, "error");
        }
        // Kept on disk: a restored document's autosave replaces it in place
        // (a crash before that brings it back again); a failed one waits for
        // another try.
        continue;
      }
      await deleteRecovery(snap.id);
    }
    onDone(restored);
  };

  const count = ticked.size;
  return (
    <Modal
      title="Restore unsaved work?"
      // While the walk runs, Escape and the backdrop must not report 0
      // restored with documents still arriving.
      onCancel={() => {
        if (!working) onDone(0);
      }}
      cancel={{ label: "Later", disabled: working, onClick: () => onDone(0) }}
      extra={[{ label: "Discard all", danger: true, disabled: working, onClick: () => void walk(false) }]}
      primary={{
        label: count <= 1 ? "Restore document" : `Restore ${count} documents`,
        disabled: working || count === 0,
        onClick: () => void walk(true),
      }}
    >
      <p>Vornelo PDF closed before these were saved. Their last autosave can be opened again.</p>
      {snaps.map((s) => (
        <label key={s.id} className="restore-row">
          <input
            type="checkbox"
            checked={ticked.has(s.id)}
            onChange={() =>
              setTicked((t) => {
                const next = new Set(t);
                if (next.has(s.id)) next.delete(s.id);
                else next.add(s.id);
                return next;
              })
            }
          />
          <b>{s.title}</b> · {s.pages.length} {s.pages.length === 1 ? "page" : "pages"} · autosaved{" "}
          {new Date(s.savedAt).toLocaleString()}
        </label>
      ))}
    </Modal>
  );
}
