// Page drawings take turns. The renderer's worker parses one page at a time,
// so a page on screen must not wait behind thumbnails and pages in the
// margin: drawings for the viewer go first, the one nearest the screen first,
// a few at a time, and while a page on screen waits or draws no page off
// screen (and no thumbnail) starts; thumbnails draw only while no viewer page
// is waiting. Turns are given out once the current task's requests are all
// in, so the boxes that come into view together (after a jump) are ordered by
// distance, not by the order their requests happened to arrive in. Once a
// page on screen has its picture, nothing else starts before it is painted.

import { afterPaint } from "../../core/afterPaint";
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
  /** Whether the job was on screen when it started. */
  onScreen?: boolean;
  start: () => RenderHandle;
  resolve: () => void;
  reject: (err: unknown) => void;
}

const waiting: Job[] = [];
const current = new Map<Job, RenderHandle>();

function next(): Job | null {
  const distances = new Map(waiting.map((job) => [job, job.distance()]));
  const screenBusy =
    [...current.keys()].some((job) => job.lane === "view" && job.onScreen) ||
    waiting.some((job) => job.lane === "view" && distances.get(job) === 0);
  let best = -1;
  let bestKey = Infinity;
  for (let i = 0; i < waiting.length; i++) {
    const job = waiting[i];
    if (running[job.lane] >= limits[job.lane]) continue;
    // Thumbnails only while no viewer page waits for its turn, nor one on screen draws:
    // they share the worker and the main thread with it.
    if (job.lane === "thumb" && (screenBusy || waiting.some((j) => j.lane === "view"))) continue;
    const key = distances.get(job)!;
    // Off screen waits for what is on screen: the worker would parse it first.
    if (job.lane === "view" && key > 0 && screenBusy) continue;
    if (key < bestKey) {
      bestKey = key;
      best = i;
    }
  }
  if (best < 0) return null;
  const job = waiting.splice(best, 1)[0];
  job.onScreen = bestKey === 0;
  return job;
}

let pumpQueued = false;

// The boxes that come into view together ask in one commit of their effects:
// the turns wait for all of them.
function schedulePump(): void {
  if (pumpQueued) return;
  pumpQueued = true;
  queueMicrotask(() => {
    pumpQueued = false;
    pump();
  });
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
      // A page on screen has just got its picture: unless another page on
      // screen waits, the next drawing starts once that picture is painted,
      // since its first slice would run in the frame's own callbacks and
      // hold the paint back.
      const screenWaits = () => waiting.some((j) => j.lane === "view" && j.distance() === 0);
      if (job.lane === "view" && job.onScreen && !screenWaits()) afterPaint(schedulePump);
      else schedulePump();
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
  schedulePump();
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
