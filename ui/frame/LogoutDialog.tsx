// The logout confirmation: "No, cancel" takes the focus; "Yes, log out" signs out of
// the service; a click on the backdrop or Escape cancels.

import { logout } from "../bridge/serviceSession";
import { logPageError } from "./pageErrors";
import { Modal } from "./Modal";

export function LogoutDialog({ onClose }: { onClose: () => void }) {
  const confirm = () => {
    onClose();
    logout().catch((error: unknown) => logPageError("sign-out failed", error));
  };
  return (
    <Modal labelledBy="logout-title" describedBy="logout-text" initialFocus=".logout-cancel" onCancel={onClose} backdropCancels class="small-dialog">
      <h2 id="logout-title" class="screen-title">
        Log out?
      </h2>
      <p id="logout-text" class="dialog-text">
        Are you sure you want to log out?
      </p>
      <div class="dialog-actions">
        <button type="button" class="btn logout-cancel" onClick={onClose}>
          No, cancel
        </button>
        <button type="button" class="btn sell" onClick={confirm}>
          Yes, log out
        </button>
      </div>
    </Modal>
  );
}
