// "Document properties": title, author, subject, keywords and creator as the
// saved file will carry them, filled from the PDF until the user types.
import { useEffect, useRef, useState } from "react";

import type { EditCommand } from "../../model/history";
import type { Doc } from "../../model/model";
import type { DocumentMeta } from "../../model/records";
import { Modal } from "../../ui";
import { metaApply, metaFields, type MetaField } from "./decorationEdits";

export interface PropertiesDialogProps {
  session: Doc;
  onExec: (command: EditCommand) => void;
  onClose: () => void;
}

const infoKeys: Record<MetaField, string> = {
  title: "Title",
  author: "Author",
  subject: "Subject",
  keywords: "Keywords",
  creator: "Creator",
};

export function PropertiesDialog({ session, onExec, onClose }: PropertiesDialogProps) {
  const [meta, setMeta] = useState<DocumentMeta>(() => ({ ...(session.meta ?? {}) }));
  const typed = useRef(new Set<MetaField>());

  useEffect(() => {
    if (session.meta) return;
    const first = session.pages.find((p) => p.kind === "src");
    const source = first?.kind === "src" ? session.sources[first.srcId] : undefined;
    if (!source) return;
    let gone = false;
    source.pdf.getMetadata().then(
      ({ info }) => {
        if (gone) return;
        const entries = (info ?? {}) as Record<string, unknown>;
        setMeta((cur) => {
          const next = { ...cur };
          for (const f of metaFields) {
            if (typed.current.has(f.key)) continue;
            const v = entries[infoKeys[f.key]];
            next[f.key] = typeof v === "string" ? v : "";
          }
          return next;
        });
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [session]);

  const apply = () => {
    const command = metaApply(session, meta);
    if (command) onExec(command);
    onClose();
  };

  return (
    <Modal
      title="Document properties"
      onCancel={onClose}
      primary={{ label: "Apply", onClick: apply }}
    >
      <div className="print-opts">
        {metaFields.map((f) => (
          <label key={f.key} className="meta-row">
            <span className="prop-label">{f.label}</span>
            <input
              className="text-input"
              name={f.key}
              placeholder={f.placeholder}
              value={meta[f.key] ?? ""}
              onChange={(e) => {
                const value = e.currentTarget.value;
                typed.current.add(f.key);
                setMeta((cur) => ({ ...cur, [f.key]: value }));
              }}
            />
          </label>
        ))}
        <p className="text-muted">Saved with the file. Empty title uses the file name.</p>
      </div>
    </Modal>
  );
}
