# A calibre metadata source for Kesta's tests: answers one book, offline, for the ISBN
# 9780000000002 (or the title "Canned Title"), with a small red PNG as its cover. For the
# title "Canned Outage" it fails as calibre's own sources do offline (it returns the text
# of the failed request); for "Canned Crash" it raises.
import base64
from datetime import datetime, timezone

from calibre.ebooks.metadata.book.base import Metadata
from calibre.ebooks.metadata.sources.base import Source

ISBN = '9780000000002'
COVER = base64.b64decode('iVBORw0KGgoAAAANSUhEUgAAAHgAAAC0CAIAAADQLH9KAAAA/UlEQVR42u3QMQ0AAAgDsCnhxr8KZOECniZV0Ew1B6JAtGhEixZtQbRoRIsWbUG0aESLFo1o0YgWLRrRohEtWjSiRSNatGhEi0a0aNGIFo1o0aIRLRrRokUjWjSiRYtGtGhEixaNaNGIFi0a0aIRLVo0okUjWrRoRItGtGjRiBaNaNGiES0a0aJFI1o0okWLRrRoRIsWjWjRiBYtGtGiES1aNKJFI1q0aESLRrRo0YgWjWjRohEtGtGiRSNaNKJFi0a0aESLFo1o0YgWLRrRohEtWjSiRSNatGhEi0a0aNGIFo1o0aIRLRrRokUjWjSiRYtGtGhEixaNaNGI/rGiDAJ4VWI1NQAAAABJRU5ErkJggg==')


class CannedSource(Source):
    name = 'Kesta Canned Source'
    description = 'Answers one canned book for Kesta tests, without the network.'
    author = 'Kesta tests'
    version = (1, 0, 0)
    minimum_calibre_version = (5, 0, 0)
    supported_platforms = ['windows', 'osx', 'linux']
    capabilities = frozenset(['identify', 'cover'])
    touched_fields = frozenset(['title', 'authors', 'identifier:isbn', 'series', 'comments', 'pubdate',
                                'publisher', 'tags', 'languages'])
    has_html_comments = True
    supports_gzip_transfer_encoding = False
    cached_cover_url_is_reliable = True

    def matches(self, title, identifiers):
        return (identifiers or {}).get('isbn') == ISBN or (title or '') == 'Canned Title'

    def identify(self, log, result_queue, abort, title=None, authors=None, identifiers={}, timeout=30):
        if title == 'Canned Outage':
            return '<urlopen error [Errno -3] Temporary failure in name resolution>'
        if title == 'Canned Crash':
            raise RuntimeError('the canned source broke down')
        if not self.matches(title, identifiers):
            return None
        mi = Metadata('Canned Title', ['Ann Author', 'Bo Writer'])
        mi.series = 'Canned Series'
        mi.series_index = 2.0
        mi.set_identifier('isbn', ISBN)
        mi.comments = '<p>A <b>canned</b> description.</p><p>Second &amp; last.</p>'
        mi.pubdate = datetime(2001, 5, 17, 12, 0, 0, tzinfo=timezone.utc)
        mi.publisher = 'Canned Press'
        mi.tags = ['Fiction', 'Tests']
        mi.languages = ['eng']
        mi.source_relevance = 0
        self.clean_downloaded_metadata(mi)
        result_queue.put(mi)
        return None

    def download_cover(self, log, result_queue, abort, title=None, authors=None, identifiers={}, timeout=30,
                       get_best_cover=False):
        if not self.matches(title, identifiers):
            return
        result_queue.put((self, COVER))
