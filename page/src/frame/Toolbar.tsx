// The library's toolbar over the shelf: the view's title once the shelf scrolled, the
// search field, the sort menu, the grid/list switch and the Add books button. The bar
// is a drag region of the window. Page thread only.

import { forwardRef } from 'react';
import { hostNames } from '../bridge/host';
import { translate } from '../i18n';
import { Icon } from '../library/icons';
import { sortKeys, sortLabels, type SortKey } from '../library/types';
import type { Layout } from './frameState';

export interface ToolbarProps {
  title: string;
  scrolled: boolean;
  query: string;
  sort: SortKey;
  layout: Layout;
  busy: boolean;
  onQuery: (query: string) => void;
  onSort: (sort: SortKey) => void;
  onLayout: (layout: Layout) => void;
  onAddBooks: () => void;
}

const dragRegion = { [hostNames.dragRegionAttribute]: '' };

export const Toolbar = forwardRef<HTMLInputElement, ToolbarProps>(function Toolbar(props, searchRef) {
  const { title, scrolled, query, sort, layout, busy } = props;
  const layouts: [Layout, 'grid' | 'list', string][] = [
    ['grid', 'grid', translate('Grid')],
    ['list', 'list', translate('List')],
  ];
  return (
    <div className="toolbar" {...dragRegion}>
      <div className={scrolled ? 'toolbar-title shown' : 'toolbar-title'} aria-hidden="true" {...dragRegion}>
        {title}
      </div>
      <label className="search">
        <span className="sr-only">{translate('Search your library')}</span>
        <Icon name="search" size={16} />
        <input
          ref={searchRef}
          type="search"
          placeholder={translate('Search')}
          title={translate('Search (⌘F)')}
          value={query}
          onChange={(event) => props.onQuery(event.target.value)}
        />
      </label>
      <select
        className="quiet-select"
        aria-label={translate('Sort by')}
        title={translate('Sort by')}
        value={sort}
        onChange={(event) => props.onSort(event.target.value as SortKey)}
      >
        {sortKeys.map((key) => (
          <option key={key} value={key}>
            {translate(sortLabels[key])}
          </option>
        ))}
      </select>
      <div className="segmented" role="group" aria-label={translate('Library layout')}>
        {layouts.map(([value, icon, label]) => (
          <button
            key={value}
            type="button"
            aria-label={label}
            title={label}
            aria-pressed={layout === value}
            onClick={() => props.onLayout(value)}
          >
            <Icon name={icon} size={16} />
          </button>
        ))}
      </div>
      <button
        type="button"
        className="add-books"
        title={translate('Add books (⌘O)')}
        disabled={busy}
        onClick={props.onAddBooks}
      >
        <span className="mini-shelf" aria-hidden="true">
          <i />
          <i />
          <i />
        </span>
        {translate('Add books')}
      </button>
    </div>
  );
});
