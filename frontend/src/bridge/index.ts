// The front end's only way to the host: named commands, host events, the
// shell's dialogs and window calls, and the program's version. Everything
// goes through the page shim the host injects as `window.__VNO__`.

export type InvokePayload = Record<string, unknown> | Uint8Array | ArrayBuffer | undefined;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface HostEvent<T> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

interface Shim {
  invoke(name: string, payload?: InvokePayload, options?: InvokeOptions): Promise<unknown>;
  listen<T>(event: string, handler: (e: HostEvent<T>) => void): Promise<UnlistenFn>;
}

declare global {
  interface Window {
    __VNO__?: Shim;
    __VNO_LAUNCH_FILES__?: unknown;
    __VNO_COMPOSITING__?: unknown;
    __VNO_SANDBOX_OFF__?: unknown;
    __VNO_UI_FONT__?: unknown;
  }
}

function shim(): Shim {
  const s = typeof window !== "undefined" ? window.__VNO__ : undefined;
  if (!s) throw "The host bridge isn't available.";
  return s;
}

// Rejects with the host's error text as a string.
export function invoke<T = unknown>(
  name: string,
  payload?: InvokePayload,
  options?: InvokeOptions,
): Promise<T> {
  try {
    return shim().invoke(name, payload, options) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listen<T>(event: string, handler: (e: HostEvent<T>) => void): Promise<UnlistenFn> {
  try {
    return shim().listen<T>(event, handler);
  } catch (e) {
    return Promise.reject(e);
  }
}

/**
 * The files named at launch that wait to be taken, as the host told the page
 * at document start: known before the first render, with no round trip.
 * Empty without files, and once a load of the page has taken them. Taking
 * them is still `get_launch_files`'s, which hands them out once.
 */
export function launchFilesWaiting(): string[] {
  const told = typeof window !== "undefined" ? window.__VNO_LAUNCH_FILES__ : undefined;
  return Array.isArray(told) ? told.filter((p): p is string => typeof p === "string") : [];
}

/**
 * Whether the webview composites its layers, which is what draws CSS blur.
 * The host says false where it turned compositing off (a machine without a
 * GPU); a page without the host's word counts as compositing.
 */
export function webviewComposites(): boolean {
  return typeof window === "undefined" || window.__VNO_COMPOSITING__ !== false;
}

/**
 * Why the page runs without the web sandbox, as the host told it at document
 * start; null when it runs inside it (or without the host's word).
 */
export function sandboxOffReason(): string | null {
  const told = typeof window !== "undefined" ? window.__VNO_SANDBOX_OFF__ : undefined;
  return typeof told === "string" && told !== "" ? told : null;
}

/**
 * The installed family the desktop's interface font is drawn with, as the
 * host told the page at document start; null without the host's word.
 */
export function desktopUiFont(): string | null {
  const told = typeof window !== "undefined" ? window.__VNO_UI_FONT__ : undefined;
  return typeof told === "string" && told.trim() !== "" ? told : null;
}

// ---- dialogs -------------------------------------------------------------

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
  title?: string;
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
  title?: string;
}

// Resolves with null when the user cancels; a path, or several with `multiple`.
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { options });
}

export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { options });
}

// ---- the window ----------------------------------------------------------

export interface CloseRequestedEvent {
  preventDefault(): void;
}

export const appWindow = {
  minimize: () => invoke<null>("plugin:window|minimize", { label: "main" }),
  toggleMaximize: () => invoke<null>("plugin:window|toggle_maximize", { label: "main" }),
  isMaximized: () => invoke<boolean>("plugin:window|is_maximized", { label: "main" }),
  // Raises a close request that onCloseRequested handlers may cancel.
  close: () => invoke<null>("plugin:window|close", { label: "main" }),
  // Closes at once, without a close request.
  destroy: () => invoke<null>("plugin:window|destroy", { label: "main" }),
  setFullscreen: (value: boolean) =>
    invoke<null>("plugin:window|set_fullscreen", { label: "main", value }),
  startDragging: () => invoke<null>("plugin:window|start_dragging", { label: "main" }),
  onResized: (handler: () => void) => listen<unknown>("vno://resize", () => handler()),
  // The handler may call preventDefault() to keep the window open; when no
  // handler cancels, the window is destroyed.
  onCloseRequested: async (handler: (e: CloseRequestedEvent) => void | Promise<void>) => {
    return listen<unknown>("vno://close-requested", async () => {
      let prevented = false;
      await handler({ preventDefault: () => (prevented = true) });
      if (!prevented) await appWindow.destroy();
    });
  },
};

// ---- drag and drop ---------------------------------------------------------

export type DragDropEvent =
  | { type: "enter"; paths: string[] }
  | { type: "over" }
  | { type: "leave" }
  | { type: "drop"; paths: string[] };

export async function onDragDropEvent(handler: (e: DragDropEvent) => void): Promise<UnlistenFn> {
  const offs = await Promise.all([
    listen<{ paths: string[] }>("vno://drag-enter", (e) =>
      handler({ type: "enter", paths: e.payload?.paths ?? [] }),
    ),
    listen<unknown>("vno://drag-over", () => handler({ type: "over" })),
    listen<unknown>("vno://drag-leave", () => handler({ type: "leave" })),
    listen<{ paths: string[] }>("vno://drag-drop", (e) =>
      handler({ type: "drop", paths: e.payload?.paths ?? [] }),
    ),
  ]);
  return () => offs.forEach((off) => off());
}

/** A web or mail address the webview was asked to load: the host never loads it in the window. */
export function onOutsideLink(handler: (url: string) => void): Promise<UnlistenFn> {
  return listen<{ url?: unknown }>("vno://open-link", (e) => {
    if (typeof e.payload?.url === "string") handler(e.payload.url);
  });
}

// ---- application information ----------------------------------------------

export function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}
