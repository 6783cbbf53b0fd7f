// The cloth colour of each library view: the same view always gets the same colour.

import type { LibraryView, ReadingStatus } from './types';

/** The six cloths of the style sheet, in the order the colour rules count them. */
export const cloths = ['green', 'blue', 'rust', 'plum', 'ochre', 'teal'] as const;
export type Cloth = (typeof cloths)[number];

const statusCloths: Readonly<Record<ReadingStatus, Cloth>> = {
  none: 'teal',
  want_to_read: 'blue',
  reading: 'rust',
  finished: 'plum',
};

function clothAt(place: number): Cloth {
  return cloths[((place % cloths.length) + cloths.length) % cloths.length] as Cloth;
}

/** A small hash of the lower-cased name, so "Fantasy" and "fantasy" share a colour. */
function nameHash(name: string): number {
  let h = 0;
  for (const ch of name.toLowerCase()) {
    h = (h * 31 + (ch.codePointAt(0) as number)) % 9973;
  }
  return h;
}

export function viewCloth(view: LibraryView): Cloth {
  switch (view.kind) {
    case 'all':
      return 'green';
    case 'starred':
      return 'ochre';
    case 'status':
      return statusCloths[view.status];
    case 'collection':
      return clothAt(view.id);
    case 'author':
    case 'series':
    case 'tag':
      return clothAt(nameHash(view.name));
  }
}

/** The key that tells whether a sidebar item stands for the view shown. */
export function viewKey(view: LibraryView): string {
  switch (view.kind) {
    case 'collection':
      return `${view.kind}:${view.id}`;
    case 'author':
    case 'series':
    case 'tag':
      return `${view.kind}:${view.name}`;
    case 'status':
      return `${view.kind}:${view.status}`;
    default:
      return `${view.kind}:`;
  }
}
