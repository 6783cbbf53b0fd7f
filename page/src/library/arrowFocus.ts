// Arrow keys on the book area move the focus from card to card: Left and Right by
// one, Up and Down by one row. The row length is read from where the cards lie.

/** How many cards share the first card's row; all of them when they fit in one row. */
export function columnsFromTops(tops: readonly number[]): number {
  const first = tops[0];
  if (first === undefined) return 0;
  // Half a pixel of slack: zoomed layouts place one row's cards at fractional tops.
  const lower = tops.findIndex((top) => top > first + 0.5);
  return lower === -1 ? tops.length : lower;
}

/** The index the focus moves to, or null when the key is no arrow or leads past an end. */
export function arrowTarget(key: string, index: number, count: number, columns: number): number | null {
  let step: number;
  switch (key) {
    case 'ArrowLeft':
      step = -1;
      break;
    case 'ArrowRight':
      step = 1;
      break;
    case 'ArrowUp':
      step = -columns;
      break;
    case 'ArrowDown':
      step = columns;
      break;
    default:
      return null;
  }
  const target = index + step;
  return target >= 0 && target < count && target !== index ? target : null;
}

const arrowKeys = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown']);

/**
 * The book area's key handler: when a card's main button has the focus and an arrow
 * is pressed, focus the card it leads to and take the key. Other keys pass on.
 * Returns true when it took the key.
 */
export function moveCardFocus(
  area: HTMLElement,
  event: { key: string; target: EventTarget | null; preventDefault(): void },
): boolean {
  if (!arrowKeys.has(event.key)) return false;
  const target = event.target as HTMLElement | null;
  if (!target || !target.classList || !target.classList.contains('card-open')) return false;
  const buttons = Array.from(area.querySelectorAll<HTMLElement>('.card-open'));
  const index = buttons.indexOf(target);
  if (index < 0) return false;
  // Only the first row needs measuring: stop at the first card that starts lower.
  const tops: number[] = [];
  for (const button of buttons) {
    const top = button.getBoundingClientRect().top;
    tops.push(top);
    if (tops.length > 1 && top > (tops[0] as number) + 0.5) break;
  }
  const columns = columnsFromTops(tops);
  event.preventDefault();
  const next = arrowTarget(event.key, index, buttons.length, columns);
  if (next !== null) (buttons[next] as HTMLElement).focus();
  return true;
}
