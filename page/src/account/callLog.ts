// For tests of the account views: wraps fake commands so that each call is written down
// as "name(arguments)" in the order the view made them.

export function callLog() {
  const calls: string[] = [];
  const track =
    <A extends unknown[], R>(name: string, answer: (...args: A) => Promise<R>) =>
    (...args: A) => {
      calls.push(`${name}(${args.join(',')})`);
      return answer(...args);
    };
  return { calls, track };
}
