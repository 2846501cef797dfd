// The find bar's state for one document: the query and options, the search
// over every page (debounced, cancelled by any newer change), the matches
// and the current one, and the hits per page for the text layer.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { RefObject } from "react";

import { pageCharSpans } from "../../core/renderer/pageGlyphs";
import { pageFindText, pageTextIndexWithOcr } from "../../core/renderer/pageText";
import type { Doc, Source } from "../../model/model";
import type { OcrPageText } from "../../model/records";
import {
  collapseSpaces,
  findKey,
  hitsByPage,
  searchDocument,
  stepMatch,
  type FindMatch,
  type PageHit,
} from "../../model/text/textFind";

export interface FindState {
  open: boolean;
  query: string;
  setQuery(query: string): void;
  matchCase: boolean;
  setMatchCase(on: boolean): void;
  wholeWord: boolean;
  setWholeWord(on: boolean): void;
  matches: FindMatch[];
  current: number;
  searching: boolean;
  show(text?: string): void;
  close(): void;
  next(): void;
  prev(): void;
  hits: Map<string, PageHit[]>;
  inputRef: RefObject<HTMLInputElement>;
}

// The source and its page index behind the document's page `i`, with the
// words recognised on it; null for a blank page.
function sourcePageAt(doc: Doc, i: number): { source: Source; index: number; ocr?: OcrPageText } | null {
  const page = doc.pages[i];
  if (page?.kind !== "src") return null;
  const source = doc.sources[page.srcId];
  return source ? { source, index: page.srcIndex, ocr: doc.ocrText?.[page.key] } : null;
}

// Typing pauses this long before a new search starts.
export const findDebounceMs = 180;

export function useFind(doc: Doc, currentPage: number, reveal: (match: FindMatch) => void): FindState {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [matchCase, setMatchCase] = useState(false);
  const [wholeWord, setWholeWord] = useState(false);
  const [matches, setMatches] = useState<FindMatch[]>([]);
  const [current, setCurrent] = useState(-1);
  const [searching, setSearching] = useState(false);
  const inputRef = useRef<HTMLInputElement>(null);
  const lastKey = useRef<string | null>(null);

  // Read at the search's start and by the handlers, never from a stale render.
  const live = useRef({ doc, currentPage, reveal, matches, current });
  live.current = { doc, currentPage, reveal, matches, current };

  useEffect(() => {
    const options = { query, matchCase, wholeWord };
    if (!open || collapseSpaces(query) === "") {
      lastKey.current = null;
      setMatches([]);
      setCurrent(-1);
      setSearching(false);
      return;
    }
    const key = findKey(options);
    const rerun = key === lastKey.current;
    lastKey.current = key;
    let cancelled = false;
    if (!rerun) {
      setMatches([]);
      setCurrent(-1);
    }
    setSearching(true);
    const start = () => {
      const { doc: d, currentPage: startPage } = live.current;
      void searchDocument({
        doc: d,
        options,
        startPage,
        rerun,
        textOf: async (i) => {
          const at = sourcePageAt(d, i);
          if (!at) return null;
          return at.ocr ? pageTextIndexWithOcr(at.source, at.index, at.ocr) : pageFindText(at.source, at.index);
        },
        indexOf: async (i) => {
          const at = sourcePageAt(d, i);
          return at ? pageTextIndexWithOcr(at.source, at.index, at.ocr) : null;
        },
        spansOf: async (i) => {
          const at = sourcePageAt(d, i);
          return at ? pageCharSpans(at.source, at.index) : null;
        },
        cancelled: () => cancelled,
        now: () => performance.now(),
        publish: (found, choose, done) => {
          if (cancelled) return;
          setMatches(found);
          if (choose !== null) {
            setCurrent(choose);
            live.current.reveal(found[choose]!);
          } else if (done && rerun) {
            setCurrent((c) => (found.length === 0 ? -1 : Math.min(Math.max(c, 0), found.length - 1)));
          }
          if (done) setSearching(false);
        },
      });
    };
    // The same search over changed pages runs at once and keeps what it had.
    const timer = rerun ? null : setTimeout(start, findDebounceMs);
    if (rerun) start();
    return () => {
      cancelled = true;
      if (timer !== null) clearTimeout(timer);
    };
  }, [open, query, matchCase, wholeWord, doc.pages, doc.sources, doc.ocrText]);

  // Each show asks for the box's focus once the bar is rendered: a frame
  // later may still be too early on a busy start, and the typing that
  // follows would go to the page.
  const [focusAsked, setFocusAsked] = useState(0);
  useEffect(() => {
    if (focusAsked === 0) return;
    inputRef.current?.focus();
    inputRef.current?.select();
  }, [focusAsked]);
  const show = useCallback((text?: string) => {
    setOpen(true);
    if (text !== undefined) setQuery(text);
    setFocusAsked((n) => n + 1);
  }, []);
  const close = useCallback(() => setOpen(false), []);
  const go = useCallback((direction: 1 | -1) => {
    const { matches: list, current: cur, reveal: cb } = live.current;
    if (list.length === 0) return;
    const next = stepMatch(list.length, cur, direction);
    setCurrent(next);
    cb(list[next]!);
  }, []);
  const next = useCallback(() => go(1), [go]);
  const prev = useCallback(() => go(-1), [go]);
  const hits = useMemo(() => hitsByPage(matches, current), [matches, current]);

  return {
    open,
    query,
    setQuery,
    matchCase,
    setMatchCase,
    wholeWord,
    setWholeWord,
    matches,
    current,
    searching,
    show,
    close,
    next,
    prev,
    hits,
    inputRef,
  };
}
