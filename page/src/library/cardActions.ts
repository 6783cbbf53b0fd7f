// The cards' one actions object: made once for the life of the frame, each callback
// forwarding to the newest handler, so that no card redraws because a handler of the
// frame was made anew.

import { useMemo, useRef } from 'react';
import type { CardActions } from './BookCard';

export function useCardActions(handlers: CardActions): CardActions {
  const latest = useRef(handlers);
  latest.current = handlers;
  return useMemo<CardActions>(
    () => ({
      open: (book, how, cover) => latest.current.open(book, how, cover),
      check: (book, range) => latest.current.check(book, range),
      star: (book) => latest.current.star(book),
      status: (book, status) => latest.current.status(book, status),
      edit: (book) => latest.current.edit(book),
      editSeries: (book, field) => latest.current.editSeries(book, field),
      saveSeries: (book, series, position) => latest.current.saveSeries(book, series, position),
      moveSeries: (book, step) => latest.current.moveSeries(book, step),
    }),
    [],
  );
}
