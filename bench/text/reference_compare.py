#!/usr/bin/env python3
"""Hebrew search and highlight figures of the real velmora executable, with poppler's pdftotext
as an independent reference for the words of each page.

Starts velmora on a library that holds the given PDFs (a temporary APPDATA, a fake browser first
on PATH that records its arguments, which tell the port, and heartbeats from a thread), lets it
scan and index, then:

  search:    for every page, the pairs of consecutive words of one pdftotext line that both hold
             Hebrew letters (punctuation stripped at the word ends, each pair once per page) are
             searched with "/search?q=w1 w2"; a pair is found when the answer holds that file
             and page. The pairs whose words also hold Latin or Greek letters or digits are
             counted apart as well: pdftotext glues such runs onto the Hebrew word beside them.
  highlight: every (file, page, query) that those searches answered is fetched from
             "/preview_page"; it counts when the answer carries more highlight annotations than
             the same page without a phrase.

  reference_compare.py BUILD_DIR PDF... [--misses N] [--jobs N] [--keep]
"""

import argparse
import concurrent.futures
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unicodedata
import urllib.parse
import urllib.request

BIDI_MARKS = {0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069}
BIDI_TABLE = {c: None for c in BIDI_MARKS}
BROWSER_NAMES = ['msedge', 'chrome', 'google-chrome']


def is_hebrew_letter(c):
    o = ord(c)
    return 0x05D0 <= o <= 0x05EA or 0x05EF <= o <= 0x05F2 or 0xFB1D <= o <= 0xFB4F


def mixes_scripts(word):
    """True for a word with Hebrew letters and other letters or digits: pdftotext glues a Hebrew
    word to the Latin, Greek or number run beside it ("BiDiעבור", "Πשל"), so such a pair says
    more about the reference than about the stored text."""
    return (any(map(is_hebrew_letter, word)) and
            any(unicodedata.category(c)[0] in 'LN' and not is_hebrew_letter(c) for c in word))


def strip_word(word):
    """The word without punctuation and symbols at either end."""
    keep = lambda c: unicodedata.category(c)[0] in 'LMN'
    start, end = 0, len(word)
    while start < end and not keep(word[start]):
        start += 1
    while end > start and not keep(word[end - 1]):
        end -= 1
    return word[start:end]


def hebrew_pairs(page_text):
    """(pair, line) for each pair of consecutive Hebrew words of one line, each pair once."""
    seen = {}
    for line in page_text.translate(BIDI_TABLE).splitlines():
        words = [strip_word(w) for w in line.split()]
        for w1, w2 in zip(words, words[1:]):
            if any(map(is_hebrew_letter, w1)) and any(map(is_hebrew_letter, w2)):
                seen.setdefault((w1, w2), line.strip())
    return list(seen.items())


def page_count(pdf):
    info = subprocess.run(['pdfinfo', pdf], capture_output=True, text=True, check=True).stdout
    for line in info.splitlines():
        if line.startswith('Pages:'):
            return int(line.split()[1])
    raise RuntimeError(f'{pdf}: pdfinfo gave no page count')


def pdftotext_page(pdf, number):
    return subprocess.run(['pdftotext', '-f', str(number), '-l', str(number), '-enc', 'UTF-8', pdf, '-'],
                          capture_output=True, check=True).stdout.decode('utf-8', 'replace')


class velmora_process:
    """The real executable in a temporary folder of its own, kept alive by heartbeats."""

    def __init__(self, build_dir, pdfs):
        self.root = tempfile.mkdtemp(prefix='velmora-text-bench-')
        self.appdata = os.path.join(self.root, 'appdata')
        self.library = os.path.join(self.root, 'library')
        bin_dir = os.path.join(self.root, 'bin')
        self.browser_args = os.path.join(self.root, 'browser-args')
        for d in (self.appdata, self.library, bin_dir):
            os.makedirs(d)
        for pdf in pdfs:
            shutil.copy(pdf, self.library)
        for name in BROWSER_NAMES:
            script = os.path.join(bin_dir, name)
            with open(script, 'w') as f:
                f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" > '{self.browser_args}'\n")
            os.chmod(script, 0o755)
        env = dict(os.environ, APPDATA=self.appdata, PATH=f"{bin_dir}:{os.environ.get('PATH', '')}")
        self.output = open(os.path.join(self.root, 'output.txt'), 'wb')
        self.process = subprocess.Popen([os.path.join(build_dir, 'velmora')], cwd=self.root, env=env,
                                        stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT)
        self.url = self._wait_for_url()
        self.db_path = os.path.join(self.appdata, 'Velmora_Data', 'library.db')
        self._beating = True
        threading.Thread(target=self._heartbeats, daemon=True).start()

    def _wait_for_url(self):
        end = time.time() + 20
        while time.time() < end:
            if self.process.poll() is not None:
                raise RuntimeError(f'velmora ended at start, status {self.process.returncode}')
            if os.path.exists(self.browser_args):
                for arg in open(self.browser_args, encoding='utf-8').read().splitlines():
                    if arg.startswith('--app='):
                        url = arg[len('--app='):].rstrip('/')
                        try:
                            urllib.request.urlopen(url + '/heartbeat', timeout=5).read()
                            return url
                        except OSError:
                            pass
            time.sleep(0.05)
        raise RuntimeError('velmora did not answer within 20 s')

    def _heartbeats(self):
        while self._beating:
            try:
                urllib.request.urlopen(self.url + '/heartbeat', timeout=5).read()
            except OSError:
                pass
            time.sleep(1)

    def get(self, route, **params):
        query = ('?' + urllib.parse.urlencode(params, quote_via=urllib.parse.quote)) if params else ''
        with urllib.request.urlopen(self.url + route + query, timeout=120) as answer:
            return answer.read()

    def get_json(self, route, **params):
        return json.loads(self.get(route, **params))

    def post_json(self, route, value):
        request = urllib.request.Request(self.url + route, data=json.dumps(value).encode(),
                                         headers={'Content-Type': 'application/json'})
        with urllib.request.urlopen(request, timeout=60) as answer:
            return json.loads(answer.read())

    def wait_until(self, what, route, finished, timeout=600):
        end = time.time() + timeout
        while time.time() < end:
            status = self.get_json(route)
            if finished(status):
                return status
            time.sleep(0.2)
        raise RuntimeError(f'{what} did not end within {timeout} s')

    def stop(self, keep):
        self._beating = False
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()
        self.output.close()
        if keep:
            print(f'kept {self.root}')
        else:
            shutil.rmtree(self.root, ignore_errors=True)


def stored_pages(db_path):
    """{(library path, page number): stored text}."""
    conn = sqlite3.connect(f'file:{db_path}?mode=ro', uri=True)
    try:
        rows = conn.execute('SELECT f.path, p.page_num, p.content FROM pages p JOIN files f ON p.file_id = f.id')
        return {(path, int(page)): content for path, page, content in rows}
    finally:
        conn.close()


def miss_kind(w1, w2, stored):
    """A rough cause of a missed pair, seen in the stored text."""
    if mixes_scripts(w1) or mixes_scripts(w2):
        return 'reference glued scripts'
    if w1 not in stored or w2 not in stored:
        if w1[::-1] in stored or w2[::-1] in stored:
            return 'reversed'
        return 'word not stored'
    if w1 + w2 in stored:
        return 'words joined'
    if f'{w2} {w1}' in stored:
        return 'pair swapped'
    return 'not adjacent'


def around(stored, w1, w2, width=60):
    for anchor in (w1 + ' ' + w2, w1 + w2, w1, w2, w1[::-1], w2[::-1]):
        at = stored.find(anchor)
        if at >= 0:
            start = max(0, at - width)
            return ('...' if start else '') + stored[start:at + len(anchor) + width] + '...'
    return stored[:2 * width] + '...'


def share(part, whole):
    return 100.0 * part / whole if whole else 0.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('build_dir')
    parser.add_argument('pdfs', nargs='+')
    parser.add_argument('--misses', type=int, default=15, help='misses to show in each part')
    parser.add_argument('--keep', action='store_true', help='keep the temporary folder')
    parser.add_argument('--jobs', type=int, default=8, help='requests at once')
    args = parser.parse_args()

    names = [os.path.basename(p) for p in args.pdfs]
    app = velmora_process(os.path.abspath(args.build_dir), args.pdfs)
    try:
        started = time.time()
        app.post_json('/update_paths', {'paths': [app.library]})
        app.get('/scan_start')
        app.wait_until('the scan', '/scan_status', lambda s: s['done'] and not s['is_scanning'])
        app.get('/index_start')
        app.wait_until('the indexing run', '/index_status', lambda s: s['done'] and not s['is_indexing'])
        print(f'scanned and indexed {len(names)} files in {time.time() - started:.1f} s')
        stored = stored_pages(app.db_path)

        # (file name, library path, page, pair, pdftotext line)
        cases = []
        for pdf, name in zip(args.pdfs, names):
            library_path = app.library + '/' + name
            for number in range(1, page_count(pdf) + 1):
                for pair, line in hebrew_pairs(pdftotext_page(pdf, number)):
                    cases.append((name, library_path, number, pair, line))

        def search(case):
            query = ' '.join(case[3])
            return case, query, app.get_json('/search', q=query)

        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            answers = list(pool.map(search, cases))

        # Per file: pairs, found, and the same for the pairs of words that mix no scripts.
        per_file = {name: [0, 0, 0, 0] for name in names}
        kinds = {}
        misses = []
        results = {}  # (library path, page, query) -> file name
        by_path = {app.library + '/' + name: name for name in names}
        for case, query, answer in answers:
            name, library_path, number, (w1, w2), line = case
            clean = not (mixes_scripts(w1) or mixes_scripts(w2))
            counts = per_file[name]
            counts[0] += 1
            counts[2] += clean
            for hit in answer:
                if hit.get('path') in by_path:
                    results.setdefault((hit['path'], int(hit['page']), query), by_path[hit['path']])
            if any(hit.get('path') == library_path and hit.get('page') == number for hit in answer):
                counts[1] += 1
                counts[3] += clean
                continue
            text = stored.get((library_path, number), '')
            kind = miss_kind(w1, w2, text)
            kinds[kind] = kinds.get(kind, 0) + 1
            misses.append((not clean, name, number, query, kind, line, around(text, w1, w2)))

        print('\nsearch: pairs of consecutive words of one pdftotext line, found by "/search" on their page')
        print('  Hebrew: both words Hebrew (no Latin or Greek letter, no digit): the figure the target is for')
        print('  any: both words hold a Hebrew letter; pdftotext often glues a Hebrew word onto the Latin word')
        print('       or number beside it ("BiDiעבור"), a word that no page holds, so this share cannot reach it')
        print(f'{"file":34} {"any":>7} {"found":>7} {"share":>8}   {"Hebrew":>7} {"found":>7} {"share":>8}')
        totals = [sum(c[i] for c in per_file.values()) for i in range(4)]
        for name, (pairs, found, pure, pure_found) in list(per_file.items()) + [('overall', totals)]:
            print(f'{name:34} {pairs:7} {found:7} {share(found, pairs):7.1f}%   '
                  f'{pure:7} {pure_found:7} {share(pure_found, pure):7.1f}%'
                  + ('   (pdftotext finds no Hebrew words in it)' if pairs == 0 else ''))
        pairs, found, pure, pure_found = totals
        search_share = share(found, pairs)
        pure_share = share(pure_found, pure)
        print(f'  target >= 99% of Hebrew word pairs: {"met" if pure_share >= 99 else "MISSED"}')
        if misses:
            print('  misses by kind: ' + ', '.join(f'{k} {n}' for k, n in sorted(kinds.items(), key=lambda kv: -kv[1])))
            # The misses that the reference does not explain come first.
            misses.sort(key=lambda m: m[0])
            print(f'  first {min(args.misses, len(misses))} of {len(misses)} misses, Hebrew word pairs first:')
            for _, name, number, query, kind, line, text in misses[:args.misses]:
                print(f'  - {name} p.{number} "{query}" ({kind})')
                print(f'      pdftotext: {line}')
                print(f'      stored:    {text}')

        # Highlights: the same page without a phrase may hold annotations of its own.
        baseline = {}
        lock = threading.Lock()

        def highlights(path, number, query):
            return app.get('/preview_page', path=path, page=str(number), q=query).count(b'/Highlight')

        def preview(item):
            path, number, query = item
            with lock:
                known = (path, number) in baseline
            if not known:
                base = highlights(path, number, '')
                with lock:
                    baseline[(path, number)] = base
            try:
                return item, highlights(path, number, query) > baseline[(path, number)]
            except OSError:
                return item, False

        items = sorted(results)
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            previews = list(pool.map(preview, items))
        per_file_hl = {name: [0, 0] for name in names}
        hl_misses = []
        for item, lit in previews:
            name = results[item]
            per_file_hl[name][0] += 1
            if lit:
                per_file_hl[name][1] += 1
            else:
                hl_misses.append((name, item[1], item[2], stored.get((item[0], item[1]), '')))

        print('\nhighlight: Hebrew search results whose "/preview_page" carries a highlight')
        print(f'{"file":34} {"results":>7} {"lit":>7} {"share":>8}')
        for name in names:
            total, lit = per_file_hl[name]
            print(f'{name:34} {total:7} {lit:7} {share(lit, total):7.1f}%')
        total = len(previews)
        lit = total - len(hl_misses)
        highlight_share = share(lit, total)
        print(f'{"overall":34} {total:7} {lit:7} {highlight_share:7.1f}%  target >= 95%: '
              f'{"met" if highlight_share >= 95 else "MISSED"}')
        if hl_misses:
            print(f'  first {min(args.misses, len(hl_misses))} of {len(hl_misses)} misses:')
            for name, number, query, text in hl_misses[:args.misses]:
                w1, _, w2 = query.partition(' ')
                print(f'  - {name} p.{number} "{query}"')
                print(f'      stored:    {around(text, w1, w2)}')

        print('\nsummary')
        print(f'  search share    {pure_share:6.1f}%  ({pure_found}/{pure} Hebrew word pairs, target >= 99%)')
        print(f'    any pairs     {search_share:6.1f}%  ({found}/{pairs}, with the words pdftotext glued)')
        print(f'  highlight share {highlight_share:6.1f}%  ({lit}/{total}, target >= 95%)')
    finally:
        app.stop(args.keep)


if __name__ == '__main__':
    sys.exit(main())
