// The page's own copy of collection membership after a bulk edit or a removal, as the
// program changes the stored one. Pure: new records for changed collections only.

import type { BulkEdit, CollectionLike } from './types';

/** Adds the ids to `add_to_collection` (no repeats) or takes them out of `remove_from_collection`. */
export function applyCollectionEdit<C extends CollectionLike>(
  collections: readonly C[],
  ids: readonly number[],
  edit: BulkEdit,
): C[] {
  return collections.map((collection) => {
    if (collection.id === edit.add_to_collection) {
      const present = new Set(collection.book_ids);
      const added = ids.filter((id) => !present.has(id) && present.add(id));
      return added.length === 0 ? collection : { ...collection, book_ids: [...collection.book_ids, ...added] };
    }
    if (collection.id === edit.remove_from_collection) {
      const gone = new Set(ids);
      return { ...collection, book_ids: collection.book_ids.filter((id) => !gone.has(id)) };
    }
    return collection;
  });
}

/** Every collection without the removed books. */
export function withoutBooks<C extends CollectionLike>(collections: readonly C[], ids: readonly number[]): C[] {
  const gone = new Set(ids);
  return collections.map((collection) =>
    collection.book_ids.some((id) => gone.has(id))
      ? { ...collection, book_ids: collection.book_ids.filter((id) => !gone.has(id)) }
      : collection,
  );
}
