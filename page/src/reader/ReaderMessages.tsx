// The library's message area and drop target, drawn by the reader's page over the book:
// the reader's view lies over the library's page, which draws them. The state comes from
// the library page through the host (the last one when the page starts, then every
// change); a button pressed here is reported back, and the library acts on it as on its
// own message area's. Page thread only.

import { useEffect, useState } from 'react';
import type { HostTransport } from '../bridge/host';
import { DropTarget, MessageArea } from '../frame/MessageArea';
import type { MessageAction } from '../frame/messagesAbove';
import { laterMessages, readMessages, readerHost, type NumberedMessages } from './readerHost';

export function ReaderMessages({ transport }: { transport: HostTransport }) {
  const [shown, setShown] = useState<NumberedMessages | null>(null);

  useEffect(() => {
    let stopped = false;
    let unlisten: (() => void) | null = null;
    // The answer to the question and an event may cross: the later state stays.
    const take = (payload: unknown) => {
      const read = readMessages(payload);
      if (read && !stopped) setShown((now) => laterMessages(now, read));
    };
    transport
      .listen(readerHost.messagesEvent, take)
      .then((remove) => {
        if (stopped) {
          remove();
          return;
        }
        unlisten = remove;
        return transport.invoke(readerHost.messages, {}).then(take);
      })
      .catch((error: unknown) => console.error('the library messages are not shown:', error));
    return () => {
      stopped = true;
      unlisten?.();
    };
  }, [transport]);

  if (shown === null) return null;
  const press = (action: MessageAction) => {
    transport
      .invoke(readerHost.messageAction, { action, seq: shown.seq })
      .catch((error: unknown) => console.error('message action not delivered:', error));
  };
  return (
    <>
      <MessageArea shown={shown} onAction={press} />
      <DropTarget drop={shown.drop} />
    </>
  );
}
