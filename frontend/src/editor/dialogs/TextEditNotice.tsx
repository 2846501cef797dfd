// The notice the edit-text tool shows until the user confirms it: retyped
// text only covers the words printed on the page, which stay in the file.
import { readKey, writeKey } from "../../core/localStore";
import { Modal } from "../../ui/Modal";

const noticeKey = "vno-pdf-textedit-notice";

export function textEditNoticeSeen(): boolean {
  return readKey(noticeKey) === "1";
}

export function TextEditNotice({ onClose }: { onClose: () => void }) {
  return (
    <Modal
      title="Editing existing text"
      onCancel={onClose}
      cancel={false}
      primary={{
        label: "Got it",
        onClick: () => {
          writeKey(noticeKey, "1");
          onClose();
        },
      }}
    >
      <p>
        Click any line of text to change it. <b>Edited text covers the original; it isn't secure redaction.</b> The
        original words are still in the file underneath, so don't use this to hide sensitive information.
      </p>
    </Modal>
  );
}
