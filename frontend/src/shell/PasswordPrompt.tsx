// The one password dialog: answers the oldest pending password request.

import { useEffect, useRef, useState } from "react";

import type { PasswordRequest } from "../model/model";
import { subscribePasswordPrompt } from "../core/passwords";
import { Modal } from "../ui";

export function PasswordPrompt() {
  const [request, setRequest] = useState<PasswordRequest | null>(null);
  useEffect(() => subscribePasswordPrompt(setRequest), []);
  if (!request) return null;
  // Keyed by the request so each question starts with an empty field.
  return <PasswordQuestion key={requestKey(request)} request={request} />;
}

const keys = new WeakMap<PasswordRequest, number>();
let nextKey = 1;
function requestKey(r: PasswordRequest): number {
  let k = keys.get(r);
  if (k === undefined) keys.set(r, (k = nextKey++));
  return k;
}

function PasswordQuestion({ request }: { request: PasswordRequest }) {
  const [text, setText] = useState("");
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const submit = () => {
    if (text !== "") request.resolve(text);
  };
  return (
    <Modal
      title="Password required"
      onCancel={() => request.resolve(null)}
      primary={{ label: "Open", disabled: text === "", onClick: submit }}
    >
      <p>
        <b>{request.name}</b> is protected. Enter its password to open it.
      </p>
      {request.retry && <p className="text-danger">That password didn't work. Try again.</p>}
      <input
        ref={field}
        className="text-input"
        type="password"
        placeholder="Password"
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
    </Modal>
  );
}
