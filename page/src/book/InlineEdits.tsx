// The title, description and tags of the open book panel's title page, edited in
// place: a click turns the text into an editor, and finishing it saves only the key
// that changed. Each editing finishes once; Enter or Ctrl+Enter (⌘↩) save, Escape
// does not, and leaving the editor saves too. Escape ends the edit, never the panel.

import { useEffect, useLayoutEffect, useRef, useState, type FocusEvent, type KeyboardEvent } from 'react';
import type { Metadata } from '../commands/records';
import { keyLabel } from '../i18n';
import { Icon } from '../library/icons';
import { translate } from '../library/text';
import type { LibraryView } from '../library/types';
import { descriptionPatch, titlePatch } from './bookLogic';
import { TokenField } from './TokenField';

type Change = (fields: Partial<Metadata>) => void;

/** Grows a text area with its text (between the limits its style sheet sets). */
function useGrow(ref: React.RefObject<HTMLTextAreaElement>, text: string | null): void {
  useLayoutEffect(() => {
    const area = ref.current;
    if (!area) return;
    area.style.height = 'auto';
    area.style.height = `${area.scrollHeight}px`;
  }, [ref, text]);
}

/** Focuses a button once it is shown again after an editor closed. */
function useFocusBack(editing: boolean) {
  const back = useRef(false);
  const target = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!editing && back.current) {
      back.current = false;
      target.current?.focus();
    }
  }, [editing]);
  return { back, target };
}

export function TitleEditor({ title, disabled, onChange }: { title: string; disabled: boolean; onChange: Change }) {
  const [text, setText] = useState<string | null>(null);
  const finished = useRef(false);
  const areaRef = useRef<HTMLTextAreaElement>(null);
  const { back, target } = useFocusBack(text !== null);
  useGrow(areaRef, text);

  const editing = text !== null;
  useEffect(() => {
    if (editing) {
      areaRef.current?.focus();
      areaRef.current?.select();
    }
  }, [editing]);

  const finish = (save: boolean, focus: boolean) => {
    if (finished.current || text === null) return;
    finished.current = true;
    const patch = save ? titlePatch(title, text) : null;
    if (patch) onChange(patch);
    back.current = focus;
    setText(null);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Enter' || event.key === 'Escape') {
      event.preventDefault();
      finish(event.key === 'Enter', true);
    }
  };

  if (text !== null) {
    return (
      <h1 className="title">
        <textarea
          ref={areaRef}
          className="title-edit"
          rows={1}
          aria-label={translate('Title')}
          value={text}
          onChange={(event) => setText(event.currentTarget.value)}
          onKeyDown={onKeyDown}
          onBlur={() => finish(true, false)}
        />
      </h1>
    );
  }
  return (
    <h1 className="title">
      <button
        ref={target}
        type="button"
        title={translate('Click to change the title')}
        disabled={disabled}
        onClick={() => {
          finished.current = false;
          setText(title);
        }}
      >
        {title}
      </button>
    </h1>
  );
}

export function DescriptionEditor({
  description,
  disabled,
  onChange,
}: {
  description: string | null;
  disabled: boolean;
  onChange: Change;
}) {
  const [text, setText] = useState<string | null>(null);
  const finished = useRef(false);
  const boxRef = useRef<HTMLDivElement>(null);
  const areaRef = useRef<HTMLTextAreaElement>(null);
  const { back, target } = useFocusBack(text !== null);

  const editing = text !== null;
  useEffect(() => {
    const area = areaRef.current;
    if (editing && area) {
      area.focus();
      area.setSelectionRange(area.value.length, area.value.length);
    }
  }, [editing]);

  const start = () => {
    finished.current = false;
    setText(description ?? '');
  };

  const finish = (save: boolean, focus: boolean) => {
    if (finished.current || text === null) return;
    finished.current = true;
    const patch = save ? descriptionPatch(description, text) : null;
    if (patch) onChange(patch);
    back.current = focus;
    setText(null);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      finish(true, true);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      finish(false, true);
    }
  };

  const onBlur = (event: FocusEvent<HTMLDivElement>) => {
    const next = event.relatedTarget as Node | null;
    if (next && boxRef.current?.contains(next)) return;
    finish(true, false);
  };

  if (text !== null) {
    const keepFocus = (event: React.MouseEvent) => event.preventDefault();
    return (
      <div className="blurb-edit" ref={boxRef} onBlur={onBlur}>
        <textarea
          ref={areaRef}
          aria-label={translate('Description')}
          placeholder={translate('What is this book about? What did you think of it?')}
          value={text}
          onChange={(event) => setText(event.currentTarget.value)}
          onKeyDown={onKeyDown}
        />
        <div className="blurb-actions">
          <button type="button" className="btn ghost" onMouseDown={keepFocus} onClick={() => finish(false, true)}>
            {translate('Cancel')}
          </button>
          <button
            type="button"
            className="btn"
            title={keyLabel('⌘↩')}
            onMouseDown={keepFocus}
            onClick={() => finish(true, true)}
          >
            {translate('Save')}
          </button>
        </div>
      </div>
    );
  }
  if (!description) {
    return (
      <button ref={target} type="button" className="blurb-empty" disabled={disabled} onClick={start}>
        <Icon name="edit" size={16} />
        {translate('Write your own description')}
      </button>
    );
  }
  return (
    <div className="blurb-box">
      <p className="blurb">{description}</p>
      <button
        ref={target}
        type="button"
        className="icon-btn blurb-pen"
        disabled={disabled}
        aria-label={translate('Edit description')}
        title={translate('Edit description')}
        onClick={start}
      >
        <Icon name="edit" size={14} />
      </button>
    </div>
  );
}

export function TagsEditor({
  tags,
  suggestions,
  disabled,
  onChange,
  onNavigate,
}: {
  tags: readonly string[];
  suggestions: readonly string[];
  disabled: boolean;
  onChange: Change;
  onNavigate: (view: LibraryView) => void;
}) {
  const [open, setOpen] = useState(false);
  const boxRef = useRef<HTMLDivElement>(null);
  const { back, target } = useFocusBack(open);

  if (open) {
    return (
      <div
        className="tags-edit"
        ref={boxRef}
        onBlur={(event) => {
          const next = event.relatedTarget as Node | null;
          if (next && boxRef.current?.contains(next)) return;
          // The token field's own input has added its pending text by now.
          setOpen(false);
        }}
      >
        <TokenField
          label={translate('Tags')}
          values={tags}
          suggestions={suggestions}
          commas
          placeholder={translate('Add a tag')}
          autoFocus
          onChange={(values) => onChange({ tags: values })}
          onEscape={() => {
            back.current = true;
            setOpen(false);
          }}
        />
      </div>
    );
  }
  return (
    <div className="tags">
      {tags.map((tag) => (
        <button
          key={tag}
          type="button"
          className="tag"
          disabled={disabled}
          onClick={() => onNavigate({ kind: 'tag', name: tag })}
        >
          {tag}
        </button>
      ))}
      <button
        ref={target}
        type="button"
        className="tags-open"
        disabled={disabled}
        aria-label={translate('Edit tags')}
        onClick={() => setOpen(true)}
      >
        <Icon name={tags.length > 0 ? 'edit' : 'plus'} size={14} />
        {tags.length === 0 && <span>{translate('Add tags')}</span>}
      </button>
    </div>
  );
}
