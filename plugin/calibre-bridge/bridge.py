# Kesta's calibre bridge: answers one lookup request from Kesta with calibre's own
# metadata sources. Runs inside calibre (calibre-debug -e), reads one JSON request
# {"hook": ..., "payload": {"title", "authors", "identifiers", "timeout"}} on standard
# input and writes one reply {"ok": ..., "data": ..., "message": ...} on standard output.
# A failure whose cause is that the network cannot be reached (no connection, no name
# resolution, every source out of reach) says so in its data, {"failure": "network"}, so
# that Kesta can tell the user the lookup needs a connection; the message keeps the
# technical reason.
#
# Hooks:
#   metadata.identify -> {"candidates": [{source, title, authors, publisher, published,
#                         series, series_index, identifiers, languages, tags,
#                         comments_html}, ...]} best first, as calibre ranks them; an
#                         error when no source answered (every one failed or ran out
#                         of time), so that no network is not reported as no matches
#   cover.download    -> {"cover": {source, format, width, height, data_base64} or null}
#
# Titles and authors only ever travel as data: they are handed to calibre's functions as
# Python values, never placed in a command line. calibre's sources log freely; standard
# output is kept for the reply alone by pointing file descriptor 1 at standard error
# while calibre works.
import base64
import errno
import json
import os
import re
import socket
import sys
import threading


def texts(value):
    return [v for v in (value or []) if isinstance(v, str)]


def query_of(payload):
    if not isinstance(payload, dict):
        raise ValueError('the request carries no query')
    title = payload.get('title')
    authors = texts(payload.get('authors'))
    identifiers = {k: v for k, v in (payload.get('identifiers') or {}).items()
                   if isinstance(k, str) and isinstance(v, str)}
    timeout = payload.get('timeout')
    if not isinstance(timeout, (int, float)) or isinstance(timeout, bool) or timeout <= 0:
        timeout = 30
    return {
        'title': title if isinstance(title, str) and title.strip() else None,
        'authors': authors or None,
        'identifiers': identifiers,
        'timeout': int(timeout),
    }


def make_log():
    from calibre.utils.logging import INFO, Stream, ThreadSafeLog
    log = ThreadSafeLog(level=INFO)
    log.outputs = [Stream(sys.stderr)]
    return log


def remember_merged_sources():
    # calibre merges the matches of several sources for one ISBN into a new record that
    # no longer names them; keep their names on it so the page can show where a match
    # came from. Without this (a calibre whose internals differ) matches say "calibre".
    try:
        from calibre.ebooks.metadata.sources import identify as module
        original = module.ISBNMerge.merge

        def merge(self, results, *args, **kwargs):
            merged = original(self, results, *args, **kwargs)
            names = []
            for r in results:
                name = getattr(getattr(r, 'identify_plugin', None), 'name', None)
                if isinstance(name, str) and name and name not in names:
                    names.append(name)
            merged.kesta_sources = names
            return merged

        module.ISBNMerge.merge = merge
    except Exception:
        pass


def source_name(mi):
    names = getattr(mi, 'kesta_sources', None)
    if names:
        return ', '.join(names)
    name = getattr(getattr(mi, 'identify_plugin', None), 'name', None)
    return name if isinstance(name, str) and name else 'calibre'


def image_format(data, stated):
    # calibre re-encodes downloaded covers (as JPEG) but reports the format the source
    # sent; the bytes decide.
    if data[:3] == b'\xff\xd8\xff':
        return 'jpeg'
    if data[:8] == b'\x89PNG\r\n\x1a\n':
        return 'png'
    if data[:6] in (b'GIF87a', b'GIF89a'):
        return 'gif'
    if data[:4] == b'RIFF' and data[8:12] == b'WEBP':
        return 'webp'
    return (stated or 'jpeg').lower()


def published_text(mi):
    from calibre.utils.date import is_date_undefined
    date = getattr(mi, 'pubdate', None)
    if date is None or is_date_undefined(date):
        return None
    return date.isoformat()


def candidate_of(mi):
    series = mi.series or None
    index = mi.series_index if series else None
    identifiers = {k: str(v) for k, v in (mi.get_identifiers() or {}).items() if v}
    return {
        'source': source_name(mi),
        'title': mi.title or None,
        'authors': [a for a in (mi.authors or []) if a],
        'publisher': mi.publisher or None,
        'published': published_text(mi),
        'series': series,
        'series_index': float(index) if index is not None else None,
        'identifiers': identifiers,
        'languages': texts(mi.languages),
        'tags': texts(mi.tags),
        'comments_html': mi.comments or None,
    }


# Error numbers that mean the network, not the source, is out of reach: the resolver's
# (no such name offline, the resolver itself unreachable) and the system's.
NETWORK_ERRNOS = {
    getattr(socket, name) for name in ('EAI_NONAME', 'EAI_AGAIN', 'EAI_FAIL', 'EAI_NODATA', 'EAI_ADDRFAMILY')
    if hasattr(socket, name)
} | {errno.ENETDOWN, errno.ENETUNREACH, errno.EHOSTUNREACH, errno.EHOSTDOWN, errno.ETIMEDOUT}


def is_network_error(error):
    """Whether an exception, or the exception it wraps, says the network could not be
    reached: a failed name resolution, an unreachable network or host, a time-out."""
    from urllib.error import HTTPError, URLError
    seen = set()
    while error is not None and id(error) not in seen:
        seen.add(id(error))
        if isinstance(error, (socket.gaierror, TimeoutError)):
            return True
        if isinstance(error, HTTPError):
            return False  # a server answered
        if isinstance(error, OSError) and error.errno in NETWORK_ERRNOS:
            return True
        if isinstance(error, URLError):
            error = error.reason if isinstance(error.reason, BaseException) else None
            continue
        error = error.__cause__ or error.__context__
    return False


def is_network_text(text):
    """The same for the text a source returns in place of its exception (calibre's
    sources answer str() of what their request raised: "<urlopen error [Errno -2] ...>"),
    told by the error number it carries (the resolver's words follow the locale), or by
    the text Python itself gives a time-out."""
    for number in re.findall(r'\[Errno (-?\d+)\]', text):
        if int(number) in NETWORK_ERRNOS:
            return True
    return text.strip() in ('timed out', '<urlopen error timed out>')


class LookupFailed(Exception):
    """The lookup's own failure; `failure` names its kind for Kesta ("network") or is None."""

    def __init__(self, message, failure=None):
        super().__init__(message)
        self.failure = failure


class SourceOutcomes:
    """What each of calibre's sources did in one lookup: answered (with matches or
    without) or failed, with the text of its failure and whether the network was the
    cause."""

    def __init__(self):
        self.lock = threading.Lock()
        self.started = []
        self.answered = set()
        self.failures = {}
        self.network = set()

    def start(self, name):
        with self.lock:
            self.started.append(name)

    def answer(self, name):
        with self.lock:
            self.answered.add(name)

    def fail(self, name, text, network):
        lines = [line.strip() for line in str(text).splitlines() if line.strip()]
        with self.lock:
            self.failures[name] = lines[0] if lines else 'failed'
            if network:
                self.network.add(name)

    def all_failed(self):
        with self.lock:
            return bool(self.started) and not self.answered

    def network_failed(self):
        """Every source failed for the network or gave no answer in time, and at least
        one was seen to fail for the network."""
        with self.lock:
            unanswered_in_time = [name for name in self.started if name not in self.failures]
            return bool(self.network) and all(
                name in self.network or name in unanswered_in_time for name in self.started)

    def sentence(self):
        with self.lock:
            reasons = ['%s: %s' % (name, self.failures.get(name, 'no answer in time')) for name in self.started]
        return "none of calibre's sources answered (%s)" % '; '.join(reasons)


def watch_sources(outcomes):
    # calibre's identify() drops what a source's identify() returns (its error text when
    # its request failed, None when it answered) and only logs what it raises. Watching
    # both tells sources that all failed (offline, say) from sources that found nothing:
    # the first is the lookup's failure, not "no matches".
    from calibre.ebooks.metadata.sources import identify as module
    original = module.Worker.run

    def run(self):
        plugin = self.plugin
        name = getattr(plugin, 'name', None) or 'calibre'
        source_identify = plugin.identify

        def watched(*args, **kwargs):
            try:
                error = source_identify(*args, **kwargs)
            except Exception as e:
                outcomes.fail(name, str(e) or type(e).__name__, is_network_error(e))
                raise
            if error:
                outcomes.fail(name, error, is_network_text(str(error)))
            else:
                outcomes.answer(name)
            return error

        outcomes.start(name)
        plugin.identify = watched
        original(self)

    module.Worker.run = run


def identify(query):
    from calibre.ebooks.metadata.sources.identify import identify as calibre_identify
    remember_merged_sources()
    outcomes = SourceOutcomes()
    watch_sources(outcomes)
    abort = threading.Event()
    results = calibre_identify(make_log(), abort, title=query['title'], authors=query['authors'],
                               identifiers=query['identifiers'], timeout=query['timeout'])
    if not results and outcomes.all_failed():
        raise LookupFailed(outcomes.sentence(), 'network' if outcomes.network_failed() else None)
    return {'candidates': [candidate_of(mi) for mi in results]}


def download_cover(query):
    from calibre.ebooks.metadata.sources.covers import download_cover as calibre_download_cover
    found = calibre_download_cover(make_log(), title=query['title'], authors=query['authors'],
                                   identifiers=query['identifiers'], timeout=query['timeout'])
    if not found:
        return {'cover': None}
    plugin, width, height, fmt, data = found
    return {'cover': {
        'source': getattr(plugin, 'name', 'calibre'),
        'format': image_format(data, fmt),
        'width': int(width),
        'height': int(height),
        'data_base64': base64.b64encode(data).decode('ascii'),
    }}


HOOKS = {'metadata.identify': identify, 'cover.download': download_cover}


def answer(request_bytes):
    try:
        request = json.loads(request_bytes.decode('utf-8'))
    except (UnicodeDecodeError, ValueError) as e:
        return {'ok': False, 'message': 'the request is not JSON: %s' % e}
    hook = request.get('hook') if isinstance(request, dict) else None
    work = HOOKS.get(hook)
    if work is None:
        return {'ok': False, 'message': 'the calibre bridge does not answer %s' % json.dumps(hook)}
    try:
        return {'ok': True, 'data': work(query_of(request.get('payload')))}
    except Exception as e:  # the reason reaches the page as the lookup's failure
        import traceback
        traceback.print_exc(file=sys.stderr)
        reply = {'ok': False, 'message': str(e) or type(e).__name__}
        failure = e.failure if isinstance(e, LookupFailed) else ('network' if is_network_error(e) else None)
        if failure:
            reply['data'] = {'failure': failure}
        return reply


def main():
    request_bytes = sys.stdin.buffer.read()
    reply_fd = os.dup(1)
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    reply = answer(request_bytes)
    with os.fdopen(reply_fd, 'wb') as out:
        out.write(json.dumps(reply, ensure_ascii=False).encode('utf-8'))
    sys.stderr.flush()
    # calibre's source threads may still be waiting on the network; the reply is out.
    os._exit(0)


main()
