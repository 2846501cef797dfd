// Page drawings take turns. The renderer's worker parses one page at a time,
// so a page on screen must not wait behind thumbnails and pages in the
// margin: drawings for the viewer go first, the one nearest the screen first,
// a few at a time; thumbnails draw only while no viewer page is waiting.

import { cancelledError } from "./pageRender";
import type { RenderHandle } from "./pageRender";

export type RenderLane = "view" | "thumb";

// Two at a time keeps the worker busy while the page copies the previous
// bitmap, without queueing far pages ahead of near ones.
const running = { view: 0, thumb: 0 };
const limits = { view: 2, thumb: 1 };

interface Job {
  lane: RenderLane;
  distance: () => number;
  start: () => RenderHandle;
  resolve: () => void;
  reject: (err: unknown) => void;
}

const waiting: Job[] = [];
const current = new Map<Job, RenderHandle>();

function next(): Job | null {
  let best = -1;
  let bestKey = Infinity;
  for (let i = 0; i < waiting.length; i++) {
    const job = waiting[i];
    if (running[job.lane] >= limits[job.lane]) continue;
    // Thumbnails only while no viewer page waits for its turn.
    if (job.lane === "thumb" && waiting.some((j) => j.lane === "view")) continue;
    const key = job.distance();
    if (key < bestKey) {
      bestKey = key;
      best = i;
    }
  }
  return best < 0 ? null : waiting.splice(best, 1)[0];
}

function pump(): void {
  for (let job = next(); job; job = next()) {
    const { lane } = job;
    running[lane]++;
    let handle: RenderHandle;
    try {
      handle = job.start();
    } catch (err) {
      running[lane]--;
      job.reject(err);
      continue;
    }
    current.set(job, handle);
    handle.promise.then(job.resolve, job.reject).finally(() => {
      current.delete(job);
      running[lane]--;
      pump();
    });
  }
}

/**
 * Starts `start` when its turn comes: `distance` (CSS pixels from the screen,
 * asked again each time a turn is given) orders the jobs of one lane. The
 * handle's `cancel` takes a waiting job out of the line, or cancels the
 * running drawing.
 */
export function queueRender(lane: RenderLane, distance: () => number, start: () => RenderHandle): RenderHandle {
  let job!: Job;
  const promise = new Promise<void>((resolve, reject) => {
    job = { lane, distance, start, resolve, reject };
  });
  waiting.push(job);
  pump();
  return {
    promise,
    cancel: () => {
      const at = waiting.indexOf(job);
      if (at >= 0) {
        waiting.splice(at, 1);
        job.reject(cancelledError());
        return;
      }
      current.get(job)?.cancel();
    },
  };
}

/** CSS pixels between an element and the window's visible part (0 when on screen). */
export function distanceFromScreen(el: Element | null): number {
  if (!el || typeof window === "undefined") return 0;
  const r = el.getBoundingClientRect();
  if (r.bottom < 0) return -r.bottom;
  if (r.top > window.innerHeight) return r.top - window.innerHeight;
  return 0;
}
