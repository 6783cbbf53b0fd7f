// The page's icon set: every icon is one stroked path in a 20 by 20 box, drawn in
// the current text colour so that it follows the view's cloth and the theme.

import type { ReadingStatus } from './types';

export const iconPaths = {
  books: 'M4 4.5h3v11H4zM7 4.5h3v11H7zM11 5.2l2.9-.8 2.6 10.6-2.9.7z',
  star: 'M10 3.2l2.1 4.3 4.7.7-3.4 3.3.8 4.7-4.2-2.2-4.2 2.2.8-4.7-3.4-3.3 4.7-.7z',
  circle: 'M10 3.5a6.5 6.5 0 100 13 6.5 6.5 0 000-13z',
  bookmark: 'M6 3.5h8v13l-4-3-4 3z',
  open: 'M10 6c-1.5-1.2-3.6-1.6-6.5-1.5v10c2.9-.1 5 .3 6.5 1.5 1.5-1.2 3.6-1.6 6.5-1.5v-10C13.6 4.4 11.5 4.8 10 6zM10 6v10',
  check: 'M10 3.5a6.5 6.5 0 100 13 6.5 6.5 0 000-13zM7.2 10.2l2 2 3.7-4',
  tablet: 'M5.500 3h9a1 1 0 011 1v12a1 1 0 01-1 1h-9a1 1 0 01-1-1V4a1 1 0 011-1zM7.500 6h5v7.500h-5z',
  tick: 'M5 10.4l3.4 3.4L15 6.8',
  shelf: 'M3.5 5.5h5l1.5 2h6.5v8h-13z',
  series: 'M10 3.5l7 3.5-7 3.5L3 7zM3 10.2l7 3.5 7-3.5M3 13.4l7 3.5 7-3.5',
  plus: 'M10 4.5v11M4.5 10h11',
  close: 'M5.5 5.5l9 9M14.5 5.5l-9 9',
  search: 'M9 4a5 5 0 100 10A5 5 0 009 4zM12.7 12.7L16.5 16.5',
  grid: 'M4 4h5v5H4zM11 4h5v5h-5zM4 11h5v5H4zM11 11h5v5h-5z',
  list: 'M4 5.5h12M4 10h12M4 14.5h12',
  chevron: 'M8 5.5l4.5 4.5L8 14.5',
  import: 'M10 3.5v8.5M6.5 8.7L10 12.2l3.5-3.5M4 13v3.5h12V13',
  edit: 'M4 16l.800-3.3L13 4.5l2.5 2.5-8.2 8.2z',
  download:
    'M6 13.500a3.300 3.300 0 01-.400-6.600A4.500 4.500 0 0114.300 6a3.800 3.800 0 01.700 7.300M10 9v7.500M7.500 14l2.500 2.500 2.500-2.500',
  cloud: 'M6 15.500a3.300 3.300 0 01-.400-6.600A4.500 4.500 0 0114.300 8a3.800 3.800 0 01-.300 7.500z',
  settings:
    'M4 6.500h7.500M15.500 6.500H16M4 13.500h.500M8.500 13.500H16M13.500 4.500a2 2 0 100 4 2 2 0 000-4zM6.500 11.500a2 2 0 100 4 2 2 0 000-4z',
  lock: 'M5.5 9h9v7h-9zM7.5 9V6.5a2.5 2.5 0 015 0V9',
} as const;

export type IconName = keyof typeof iconPaths;

/** The icon that stands for each reading status in the sidebar. */
export const statusIcons: Readonly<Record<ReadingStatus, IconName>> = {
  none: 'circle',
  want_to_read: 'bookmark',
  reading: 'open',
  finished: 'check',
};

export interface IconProps {
  name: IconName;
  filled?: boolean;
  size?: number;
}

export function Icon({ name, filled = false, size = 18 }: IconProps) {
  return (
    <svg
      className="icon"
      width={size}
      height={size}
      viewBox="0 0 20 20"
      aria-hidden="true"
      focusable="false"
      fill={filled ? 'currentColor' : 'none'}
      stroke="currentColor"
      strokeWidth={1.5}
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      <path d={iconPaths[name]} />
    </svg>
  );
}
