// Creating a new document of blank pages.

import { useState } from "react";

import { useDocs } from "../core/docsStore";
import { Modal, SegmentedControl } from "../ui";
import {
  blankPageCount,
  blankPageSize,
  blankPageSizes,
  loadNewBlankSettings,
  saveNewBlankSettings,
  untitledTitle,
} from "./homeText";
import type { BlankSize } from "./homeText";

export function NewBlankDialog({ onCreated, onClose }: { onCreated: () => void; onClose: () => void }) {
  const { docs, addSession } = useDocs();
  const [settings, setSettings] = useState(loadNewBlankSettings);
  const [pages, setPages] = useState("1");

  // The loader comes with the editor, usually already preloaded; a second
  // click while it loads must not make a second document.
  const [creating, setCreating] = useState(false);
  const create = async () => {
    if (creating) return;
    setCreating(true);
    const { width, height } = blankPageSize(settings);
    const title = untitledTitle(docs.map((d) => d.title));
    saveNewBlankSettings(settings);
    try {
      const { newBlankDoc } = await import("../core/loader");
      addSession(newBlankDoc(title, width, height, blankPageCount(pages)));
      onCreated();
    } finally {
      setCreating(false);
    }
  };

  return (
    <Modal
      title="New blank PDF"
      onCancel={onClose}
      primary={{ label: "Create", busy: creating, onClick: () => void create() }}
    >
      <div className="form-row">
        <span>Page size</span>
        <SegmentedControl
          value={settings.size}
          options={blankPageSizes.map((s) => ({ value: s.key, label: s.label }))}
          onChange={(v) => setSettings((s) => ({ ...s, size: v as BlankSize }))}
        />
      </div>
      <div className="form-row">
        <span>Orientation</span>
        <SegmentedControl
          value={settings.landscape ? "landscape" : "portrait"}
          options={[
            { value: "portrait", label: "Portrait" },
            { value: "landscape", label: "Landscape" },
          ]}
          onChange={(v) => setSettings((s) => ({ ...s, landscape: v === "landscape" }))}
        />
      </div>
      <div className="form-row">
        <span>Pages</span>
        <input
          className="text-input"
          style={{ width: 80 }}
          inputMode="numeric"
          aria-label="Pages"
          value={pages}
          onChange={(e) => setPages(e.target.value.replace(/\D/g, ""))}
        />
      </div>
    </Modal>
  );
}
