// Asked before a link in the document opens a web page: the address is the
// PDF's, not the user's, so it is shown in full first.
import { Modal } from "../../ui/Modal";

export function OpenLinkDialog({ url, onOpen, onClose }: { url: string; onOpen: () => void; onClose: () => void }) {
  return (
    <Modal
      title="Open link?"
      onCancel={onClose}
      primary={{
        label: "Open in browser",
        onClick: () => {
          onClose();
          onOpen();
        },
      }}
    >
      <p>This PDF links to a web page. Only open links you trust.</p>
      <div className="link-address">{url}</div>
    </Modal>
  );
}
