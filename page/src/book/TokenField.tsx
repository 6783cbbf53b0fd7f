// A field that edits a list of names as chips: the tags of the open book panel and
// the authors and tags of the book editor. Typed text becomes chips at Enter, at a
// line break and (where commas separate) at a comma; Backspace in the empty input
// takes the last chip back. The whole new list goes to onChange.

import { useId, useRef, useState, type ClipboardEvent, type KeyboardEvent } from 'react';
import { Icon } from '../library/icons';
import { translate } from '../library/text';
import { addFromText } from './bookLogic';

export interface TokenFieldProps {
  label: string;
  values: readonly string[];
  suggestions: readonly string[];
  /** A comma also separates entries (tags); otherwise only line breaks do (authors). */
  commas?: boolean;
  placeholder: string;
  autoFocus?: boolean;
  disabled?: boolean;
  onChange: (values: string[]) => void;
  /** Escape in the input, for an editor that closes on it. */
  onEscape?: () => void;
}

export function TokenField({
  label,
  values,
  suggestions,
  commas = false,
  placeholder,
  autoFocus = false,
  disabled = false,
  onChange,
  onEscape,
}: TokenFieldProps) {
  const id = useId();
  const [pending, setPending] = useState('');
  const inputRef = useRef<HTMLInputElement>(null);

  const add = (text: string) => {
    const list = addFromText(values, text, commas);
    if (list) onChange(list);
    setPending('');
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      add(pending);
    } else if (event.key === 'Backspace' && pending === '' && values.length > 0) {
      onChange(values.slice(0, -1));
    } else if (event.key === 'Escape' && onEscape) {
      event.preventDefault();
      onEscape();
    }
  };

  const onPaste = (event: ClipboardEvent<HTMLInputElement>) => {
    const pasted = event.clipboardData.getData('text');
    if (!/[\r\n]/.test(pasted.trim())) return;
    event.preventDefault();
    add(pending + pasted);
  };

  const offered = suggestions.filter((name) => !values.includes(name));

  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <div
        className="tokens"
        onMouseDown={(event) => {
          if (event.target !== event.currentTarget) return;
          event.preventDefault();
          inputRef.current?.focus();
        }}
      >
        {values.map((value) => (
          <span className="token" key={value}>
            {value}
            <button
              type="button"
              disabled={disabled}
              aria-label={translate('Remove {name}', { name: value })}
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => {
                onChange(values.filter((other) => other !== value));
                inputRef.current?.focus();
              }}
            >
              <Icon name="close" size={12} />
            </button>
          </span>
        ))}
        <input
          id={id}
          ref={inputRef}
          value={pending}
          disabled={disabled}
          autoFocus={autoFocus}
          list={`${id}-list`}
          placeholder={values.length === 0 ? placeholder : undefined}
          autoComplete="off"
          onChange={(event) => {
            const text = event.currentTarget.value;
            if (commas && text.includes(',')) add(text);
            else setPending(text);
          }}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          onBlur={() => {
            if (pending !== '') add(pending);
          }}
        />
        <datalist id={`${id}-list`}>
          {offered.map((name) => (
            <option key={name} value={name} />
          ))}
        </datalist>
      </div>
    </div>
  );
}
