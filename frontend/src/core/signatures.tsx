// The saved signature images, listed once at start and then changed only by
// adding and removing, served to the editor and the signatures page.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";

import { invoke } from "../bridge";
import { invokeRaw, readFileBytes } from "./host";

export interface SignatureInfo {
  id: string;
  path: string;
  created: number;
}

export interface Signature {
  id: string;
  bytes: Uint8Array;
  /** An object URL of the PNG, for display. */
  url: string;
  w: number;
  h: number;
}

export interface SignaturesStore {
  signatures: Signature[];
  loading: boolean;
  activeId: string | null;
  setActiveId(id: string | null): void;
  active: Signature | null;
  add(png: Uint8Array): Promise<void>;
  remove(id: string): Promise<void>;
  /** The chosen signature once the saved ones are read (at once when they are). */
  whenLoaded(): Promise<Signature | null>;
}

const SignaturesContext = createContext<SignaturesStore | null>(null);

export function useSignatures(): SignaturesStore {
  const store = useContext(SignaturesContext);
  if (!store) throw new Error("useSignatures outside SignaturesProvider");
  return store;
}

/** The store when there is one (pictures of pages drawn outside the app have none). */
export function useOptionalSignatures(): SignaturesStore | null {
  return useContext(SignaturesContext);
}

/** A PNG's size from its header, or null for bytes that aren't a PNG. */
export function pngSize(bytes: Uint8Array): { w: number; h: number } | null {
  const magic = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (bytes.length < 24 || magic.some((b, i) => bytes[i] !== b)) return null;
  if (String.fromCharCode(...bytes.subarray(12, 16)) !== "IHDR") return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const w = view.getUint32(16);
  const h = view.getUint32(20);
  return w > 0 && h > 0 ? { w, h } : null;
}

// Read from the header: decoding each picture at the start waited behind the
// first page's drawing, and the library stayed empty for seconds.
async function pixelSize(bytes: Uint8Array, blob: Blob): Promise<{ w: number; h: number }> {
  const known = pngSize(bytes);
  if (known) return known;
  const bitmap = await createImageBitmap(blob);
  try {
    return { w: bitmap.width, h: bitmap.height };
  } finally {
    bitmap.close();
  }
}

export async function loadSignature(info: SignatureInfo): Promise<Signature> {
  const bytes = await readFileBytes(info.path);
  const blob = new Blob([bytes as Uint8Array<ArrayBuffer>], { type: "image/png" });
  const { w, h } = await pixelSize(bytes, blob);
  return { id: info.id, bytes, url: URL.createObjectURL(blob), w, h };
}

export function SignaturesProvider({ children }: { children: ReactNode }) {
  const [signatures, setSignatures] = useState<Signature[]>([]);
  const [loading, setLoading] = useState(true);
  const [activeId, setActiveId] = useState<string | null>(null);
  // remove() needs the list as it stands, not as the last render saw it.
  const listRef = useRef<Signature[]>([]);
  // Removed before the start-up list arrived: that list may still name them.
  const removed = useRef(new Set<string>()).current;

  // Settled once the start's list is in; the chosen one is read when it is.
  const loaded = useRef<{ done: Promise<void>; settle: () => void } | null>(null);
  if (!loaded.current) {
    let settle!: () => void;
    const done = new Promise<void>((resolve) => (settle = resolve));
    loaded.current = { done, settle };
  }
  const activeRef = useRef<string | null>(null);
  const chooseActive = useCallback((next: string | null | ((current: string | null) => string | null)) => {
    const id = typeof next === "function" ? next(activeRef.current) : next;
    activeRef.current = id;
    setActiveId(id);
  }, []);

  const setList = useCallback((next: Signature[]) => {
    listRef.current = next;
    setSignatures(next);
  }, []);

  useEffect(() => {
    let alive = true;
    void (async () => {
      try {
        const infos = await invoke<SignatureInfo[]>("list_signatures");
        const loaded = await Promise.allSettled(infos.map(loadSignature));
        const ok = loaded.flatMap((r) => (r.status === "fulfilled" ? [r.value] : []));
        if (!alive) {
          for (const s of ok) URL.revokeObjectURL(s.url);
          return;
        }
        // Signatures added while the list was on its way stay, newest first;
        // the list's own copy of one of them, or of one removed meanwhile, goes.
        const held = new Set(listRef.current.map((s) => s.id));
        const fresh = ok.filter((s) => !held.has(s.id) && !removed.has(s.id));
        for (const s of ok) if (!fresh.includes(s)) URL.revokeObjectURL(s.url);
        const list = [...listRef.current, ...fresh];
        setList(list);
        chooseActive((current) => current ?? list[0]?.id ?? null);
      } catch {
        // No list: the library starts empty.
      } finally {
        if (alive) setLoading(false);
        loaded.current?.settle();
      }
    })();
    return () => {
      alive = false;
    };
  }, [removed, setList, chooseActive]);

  const add = useCallback(
    async (png: Uint8Array) => {
      const info = await invokeRaw("save_signature", png) as SignatureInfo;
      const signature = await loadSignature(info);
      setList([signature, ...listRef.current]);
      chooseActive(signature.id);
    },
    [setList, chooseActive],
  );

  const remove = useCallback(
    async (id: string) => {
      await invoke("delete_signature", { id });
      removed.add(id);
      const gone = listRef.current.find((s) => s.id === id);
      const rest = listRef.current.filter((s) => s.id !== id);
      setList(rest);
      if (gone) URL.revokeObjectURL(gone.url);
      chooseActive((current) => (current === id ? (rest[0]?.id ?? null) : current));
    },
    [removed, setList, chooseActive],
  );

  const whenLoaded = useCallback(async () => {
    await loaded.current!.done;
    return listRef.current.find((s) => s.id === activeRef.current) ?? null;
  }, []);
  const active = useMemo(() => signatures.find((s) => s.id === activeId) ?? null, [signatures, activeId]);
  const store = useMemo<SignaturesStore>(
    () => ({ signatures, loading, activeId, setActiveId: chooseActive, active, add, remove, whenLoaded }),
    [signatures, loading, activeId, chooseActive, active, add, remove, whenLoaded],
  );
  return <SignaturesContext.Provider value={store}>{children}</SignaturesContext.Provider>;
}
