// Timings of the library window's costly steps (loading the list, working out the shown
// books, drawing the frame), kept as the web view's performance measures named
// "kesta:…", one of each (the latest), for the benchmarks and the web inspector; and the
// moments of the reader's opening (its script run, its book handed over, read and
// prepared, its first place shown), kept as marks of such names the same way.
// Page thread only.

const hasTimeline = typeof performance !== 'undefined' && typeof performance.measure === 'function';

/** Starts the span `name`; `endSpan(name)` ends it and keeps it as the latest measure. */
export function startSpan(name: string): void {
  if (hasTimeline) performance.mark(`${name}:start`);
}

export function endSpan(name: string): void {
  if (!hasTimeline) return;
  try {
    performance.clearMeasures(name);
    performance.measure(name, `${name}:start`);
    performance.clearMarks(`${name}:start`);
  } catch {
    // No span was started under that name: nothing to measure.
  }
}

/** Runs `work` as the span `name`. */
export function timed<T>(name: string, work: () => T): T {
  startSpan(name);
  try {
    return work();
  } finally {
    endSpan(name);
  }
}

/** Marks a moment as `name`, keeping only the latest mark of that name. */
export function markMoment(name: string): void {
  if (!hasTimeline) return;
  performance.clearMarks(name);
  performance.mark(name);
}
