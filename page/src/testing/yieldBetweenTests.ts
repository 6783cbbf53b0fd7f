// Gives a test worker's event loop a turn after every test. The worker reports each test's
// end to Vitest's main process and waits for the answer with a bound of a minute; the
// answer is a message, taken only when the event loop turns. A file whose tests only
// await promises that are already settled never lets it turn, and on a busy machine such
// a file can run for more than a minute: the worker then finds its own bound passed
// before it reads the answer waiting for it ("Timeout calling onTaskUpdate"), and the run
// fails though every test passed.
import { setImmediate as nextTurn } from 'node:timers';
import { afterEach } from 'vitest';

// Imported, not the global: a test's fake timers replace only the global.
afterEach(() => new Promise<void>((resolve) => nextTurn(resolve)));
