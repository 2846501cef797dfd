// The in-place editor of a text box. It ends by losing the focus, or by being
// removed without one, and hands its text over exactly once; the editor store
// can also end it when the document goes away under it without a blur.

import { useCallback, useEffect, useLayoutEffect, useRef } from "react";
import type { KeyboardEvent } from "react";

import type { TextObject } from "../../model/records";
import { useOptionalEditor } from "./editorStore";
import { textBoxEditorStyle } from "./textBoxes";
import type { StylePatch } from "./toolStyle";

export interface TextBoxEditorProps {
  o: TextObject;
  k: number;
  onDone: (o: TextObject, text: string) => void;
  onStyle: (patch: StylePatch) => void;
}

export function TextBoxEditor({ o, k, onDone, onStyle }: TextBoxEditorProps) {
  const field = useRef<HTMLTextAreaElement>(null);
  const done = useRef(false);
  const latest = useRef({ o, onDone, onStyle });
  latest.current = { o, onDone, onStyle };

  const finishWith = useCallback((el: HTMLTextAreaElement | null) => {
    if (done.current) return;
    done.current = true;
    const { o: now, onDone: cb } = latest.current;
    cb(now, el?.value ?? now.text);
  }, []);
  const finish = useCallback(() => finishWith(field.current), [finishWith]);

  const editor = useOptionalEditor();
  const holdOpenEdit = editor?.holdOpenEdit;
  useEffect(() => holdOpenEdit?.(finish), [holdOpenEdit, finish]);

  useEffect(() => {
    const el = field.current;
    if (!el) return;
    el.focus({ preventScroll: true });
    el.setSelectionRange(el.value.length, el.value.length);
    // A field removed with its page's layers (the page scrolled far away)
    // gets no blur: the edit ends here instead of being lost.
    return () => finishWith(el);
  }, [finishWith]);

  const grow = useCallback(() => {
    const el = field.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.max(latest.current.o.height * k, el.scrollHeight)}px`;
  }, [k]);
  useLayoutEffect(grow);

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    // The workspace's shortcuts never see typing.
    e.stopPropagation();
    const key = e.key.toLowerCase();
    if (e.key === "Escape" || (e.key === "Enter" && e.ctrlKey)) {
      e.preventDefault();
      e.currentTarget.blur();
      return;
    }
    if (e.ctrlKey && !e.shiftKey && !e.altKey && (key === "b" || key === "i" || key === "u")) {
      e.preventDefault();
      const cur = latest.current.o;
      if (key === "b") latest.current.onStyle({ bold: !cur.bold });
      else if (key === "i") latest.current.onStyle({ italic: !cur.italic });
      else latest.current.onStyle({ underline: !cur.underline });
    }
  };

  return (
    <textarea
      ref={field}
      className="ov-text ov-edit"
      defaultValue={o.text}
      spellCheck={false}
      placeholder="Type here"
      style={textBoxEditorStyle(o, k)}
      onInput={grow}
      onKeyDown={onKeyDown}
      onKeyUp={(e) => e.stopPropagation()}
      onPointerDown={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onBlur={finish}
    />
  );
}
