// One panel's save: take the image the panel produces, store it in the
// library (which makes it the one the Sign tool places) and say how it went.

import { useCallback, useRef, useState } from "react";

import { useNotice } from "../core/docs/notice";
import { errorText } from "../core/host";
import { useSignatures } from "../core/signatures";

export type SignatureProducer = () => Promise<Uint8Array | null>;

export function useSignatureSave(): { save(producer: SignatureProducer): Promise<boolean>; saving: boolean } {
  const { add } = useSignatures();
  const { notify } = useNotice();
  const [saving, setSaving] = useState(false);
  // A second press before the render that disables the button starts nothing.
  const running = useRef(false);

  const save = useCallback(
    async (producer: SignatureProducer) => {
      if (running.current) return false;
      running.current = true;
      setSaving(true);
      try {
        const bytes = await producer();
        if (!bytes) {
          notify("Nothing to save yet.", "error");
          return false;
        }
        await add(bytes);
        notify("Signature saved");
        return true;
      } catch (err) {
        notify(errorText(err), "error");
        return false;
      } finally {
        running.current = false;
        setSaving(false);
      }
    },
    [add, notify],
  );
  return { save, saving };
}
