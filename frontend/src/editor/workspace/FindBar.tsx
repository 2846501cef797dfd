// The find bar floating over the viewer's top right corner.

import { Chip, Icon, IconButton } from "../../ui";
import { findCountText } from "../../model/text/textFind";
import type { FindState } from "../layers/useFind";

export interface FindBarProps {
  find: FindState;
  onRedactAll?: () => void;
}

export function FindBar({ find, onRedactAll }: FindBarProps) {
  const count = findCountText(find.query, find.matches.length, find.current, find.searching);
  const none = find.matches.length === 0;
  return (
    // Presses here never reach the page below (no selection, no tool gesture).
    <div className="find-bar" onPointerDown={(e) => e.stopPropagation()} onMouseDown={(e) => e.stopPropagation()}>
      <Icon name="search" className="find-icon" />
      <input
        ref={find.inputRef}
        className="text-input find-input"
        placeholder="Find in document"
        spellCheck={false}
        value={find.query}
        onChange={(e) => find.setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            if (e.shiftKey) find.prev();
            else find.next();
          } else if (e.key === "Escape") {
            find.close();
          } else {
            return;
          }
          e.preventDefault();
          e.stopPropagation();
        }}
      />
      <span className={!none || find.searching ? "find-count" : "find-count none"} data-testid="find-count">
        {count}
      </span>
      <Chip on={find.matchCase} title="Match case" onClick={() => find.setMatchCase(!find.matchCase)}>
        Aa
      </Chip>
      <Chip on={find.wholeWord} title="Whole words only" onClick={() => find.setWholeWord(!find.wholeWord)}>
        Word
      </Chip>
      {onRedactAll && (
        <button
          type="button"
          className="chip"
          title="Mark every match for true redaction"
          disabled={none || find.searching}
          onClick={() => onRedactAll()}
        >
          Redact all
        </button>
      )}
      <IconButton icon="chevron-up" title="Previous match (Shift+Enter / Shift+F3)" disabled={none} onClick={find.prev} />
      <IconButton icon="chevron-down" title="Next match (Enter / F3)" disabled={none} onClick={find.next} />
      <IconButton icon="cancel" title="Close (Esc)" onClick={find.close} />
    </div>
  );
}
