// Library writes go to the program one after another, in the order the user made them,
// while the page already shows their effect. A failed write does not stop the queue.
// Page thread only.

export class WriteQueue {
  private tail: Promise<void> = Promise.resolve();

  /** Runs the job after every job appended before it; answers with the job's outcome. */
  append<T>(job: () => Promise<T>): Promise<T> {
    const run = this.tail.then(job);
    this.tail = run.then(
      () => undefined,
      () => undefined,
    );
    return run;
  }

  /** Settles once no job is pending, including jobs appended while waiting. */
  async drained(): Promise<void> {
    let seen: Promise<void>;
    do {
      seen = this.tail;
      await seen;
    } while (seen !== this.tail);
  }
}
