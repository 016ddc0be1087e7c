#!/usr/bin/env python3
"""Text recognition figures of the real velmora executable on image-only versions of real PDFs.

Pages of the given PDFs are drawn in grey by poppler's pdftoppm and wrapped, one image per page,
into new PDFs that hold no text at all: one scan file per source file. velmora (started as in
bench/text/reference_compare.py) scans and indexes them, which leaves every page waiting for
recognition, and then runs its recognition pass. Then, for every page, the pairs of consecutive
words of one pdftotext line of the original are searched with "/search?q=w1 w2"; a pair is found
when the answer holds the scan file and page. Every found pair's "/preview_page" counts when it
carries a highlight annotation.

  ocr_compare.py BUILD_DIR --hebrew PDF... --english-list FILE [--dpi N] [--english-files N]
                 [--pages-per-file N] [--work DIR] [--misses N] [--keep]
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'text'))
from reference_compare import (BIDI_TABLE, is_hebrew_letter, page_count, pdftotext_page,  # noqa: E402
                               share, stored_pages, strip_word, velmora_process, around)

ENGLISH_WORD = re.compile(r'^[A-Za-z]+$')


def pairs_of(page_text, language):
    """(pair, line) for each pair of consecutive words of one line in the language, each once."""
    seen = {}
    for line in page_text.translate(BIDI_TABLE).splitlines():
        words = [strip_word(w) for w in line.split()]
        for w1, w2 in zip(words, words[1:]):
            if language == 'hebrew':
                ok = all(w and all(is_hebrew_letter(c) for c in w) for w in (w1, w2))
            else:
                ok = bool(ENGLISH_WORD.match(w1) and ENGLISH_WORD.match(w2))
            if ok:
                seen.setdefault((w1, w2), line.strip())
    return list(seen.items())


def choose_pages(pdf, language, wanted, min_pairs):
    """Up to `wanted` pages with at least `min_pairs` pairs, spread over the document."""
    try:
        count = page_count(pdf)
    except (subprocess.CalledProcessError, RuntimeError):
        return []
    # Look at a spread of pages rather than every page of a long manual.
    probe = sorted(set(range(1, count + 1, max(1, count // (wanted * 4)))))
    good = []
    for number in probe:
        try:
            pairs = pairs_of(pdftotext_page(pdf, number), language)
        except subprocess.CalledProcessError:
            continue
        if len(pairs) >= min_pairs:
            good.append((number, pairs))
    if len(good) <= wanted:
        return good
    step = len(good) / wanted
    return [good[int(i * step)] for i in range(wanted)]


def read_pgm(path):
    with open(path, 'rb') as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    if fields[0] != b'P5' or int(fields[3]) != 255:
        raise RuntimeError(f'{path}: not an 8-bit grey PGM')
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at + 1:at + 1 + width * height]
    return width, height, pixels


def write_scan_pdf(path, images, dpi):
    """A PDF whose every page draws only one grey image, at its size at `dpi`."""
    objects = []  # bodies, numbered from 1
    page_refs = []
    for width, height, pixels in images:
        image = zlib.compress(pixels, 6)
        objects.append(b'<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray '
                       b'/BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n' % (width, height, len(image))
                       + image + b'\nendstream')
        image_ref = len(objects)
        w, h = width * 72.0 / dpi, height * 72.0 / dpi
        content = b'q %.3f 0 0 %.3f 0 0 cm /Im0 Do Q' % (w, h)
        objects.append(b'<< /Length %d >>\nstream\n' % len(content) + content + b'\nendstream')
        content_ref = len(objects)
        objects.append(b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.3f %.3f] /Resources << /XObject '
                       b'<< /Im0 %d 0 R >> >> /Contents %d 0 R >>' % (w, h, image_ref + 2, content_ref + 2))
        page_refs.append(len(objects) + 2)
    kids = b' '.join(b'%d 0 R' % r for r in page_refs)
    bodies = [b'<< /Type /Catalog /Pages 2 0 R >>',
              b'<< /Type /Pages /Kids [%s] /Count %d >>' % (kids, len(page_refs))] + objects
    out = bytearray(b'%PDF-1.4\n')
    offsets = []
    for number, body in enumerate(bodies, 1):
        offsets.append(len(out))
        out += b'%d 0 obj\n' % number + body + b'\nendobj\n'
    xref = len(out)
    out += b'xref\n0 %d\n0000000000 65535 f \n' % (len(bodies) + 1)
    for offset in offsets:
        out += b'%010d 00000 n \n' % offset
    out += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(bodies) + 1, xref)
    with open(path, 'wb') as f:
        f.write(out)


def make_scan(pdf, pages, dpi, target, work):
    images = []
    for number in pages:
        prefix = os.path.join(work, 'page')
        subprocess.run(['pdftoppm', '-gray', '-r', str(dpi), '-f', str(number), '-l', str(number),
                        '-singlefile', pdf, prefix], check=True)
        images.append(read_pgm(prefix + '.pgm'))
    write_scan_pdf(target, images, dpi)


def peak_memory_mb(pid):
    """The process's peak resident size so far (Linux's VmHWM), in MB; 0 when unknown."""
    try:
        for line in open(f'/proc/{pid}/status'):
            if line.startswith('VmHWM:'):
                return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('build_dir')
    parser.add_argument('--hebrew', nargs='+', default=[])
    parser.add_argument('--english-list', required=True)
    parser.add_argument('--dpi', type=int, default=200)
    parser.add_argument('--english-files', type=int, default=6)
    parser.add_argument('--pages-per-file', type=int, default=6)
    parser.add_argument('--work', default='/tmp')
    parser.add_argument('--misses', type=int, default=10)
    parser.add_argument('--jobs', type=int, default=8)
    parser.add_argument('--keep', action='store_true')
    args = parser.parse_args()

    english = [p for p in open(args.english_list).read().splitlines() if p]
    # Files spread over the list, for a mix of producers; each must give enough pages.
    chosen = []  # (language, source pdf, [(page, pairs)])
    for pdf in args.hebrew:
        pages = choose_pages(pdf, 'hebrew', args.pages_per_file, 3)
        if pages:
            chosen.append(('hebrew', pdf, pages))
    step = max(1, len(english) // max(1, args.english_files * 2))
    for pdf in english[::step]:
        if sum(1 for c in chosen if c[0] == 'english') >= args.english_files:
            break
        pages = choose_pages(pdf, 'english', args.pages_per_file, 20)
        if len(pages) >= min(3, args.pages_per_file):
            chosen.append(('english', pdf, pages))

    scans_dir = os.path.join(args.work, 'scans')
    os.makedirs(scans_dir, exist_ok=True)
    scans = []  # (language, scan name, source, [(scan page, source page, pairs)])
    for index, (language, pdf, pages) in enumerate(chosen):
        name = f'{language}-{index:02d}-{os.path.basename(pdf)}'
        make_scan(pdf, [n for n, _ in pages], args.dpi, os.path.join(scans_dir, name), args.work)
        scans.append((language, name, pdf, [(i + 1, n, p) for i, (n, p) in enumerate(pages)]))
    total_pages = sum(len(s[3]) for s in scans)
    print(f'made {len(scans)} scan files, {total_pages} pages at {args.dpi} dpi')

    app = velmora_process(os.path.abspath(args.build_dir), [os.path.join(scans_dir, s[1]) for s in scans])
    try:
        app.post_json('/update_paths', {'paths': [app.library]})
        app.get('/scan_start')
        app.wait_until('the scan', '/scan_status', lambda s: s['done'] and not s['is_scanning'])
        app.get('/index_start')
        app.wait_until('the indexing run', '/index_status', lambda s: s['done'] and not s['is_indexing'])
        health = app.get_json('/library_health')
        print(f'library health before recognition: {health["counts"]}')

        app.post_json('/ocr_settings', {'enabled': True})
        started = time.time()
        app.get('/ocr_start')
        status = app.wait_until('the recognition pass', '/ocr_status', lambda s: not s['running'],
                                timeout=7200)
        seconds = time.time() - started
        workers = max(1, status['workers'])
        peak_mb = peak_memory_mb(app.process.pid)
        print(f'recognised {status["pages_recognised"]} of {status["pages_total"]} pages '
              f'({status["pages_failed"]} failed) in {seconds:.1f} s with {workers} workers')
        stored = stored_pages(app.db_path)

        cases = []  # (language, name, library path, scan page, pair, line)
        for language, name, _, pages in scans:
            for scan_page, _, pairs in pages:
                for pair, line in pairs:
                    cases.append((language, name, app.library + '/' + name, scan_page, pair, line))

        def search(case):
            return case, app.get_json('/search', q=' '.join(case[4]))

        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            answers = list(pool.map(search, cases))

        figures = {'english': [0, 0], 'hebrew': [0, 0]}
        per_file = {s[1]: [0, 0] for s in scans}
        found_items = set()
        misses = {'english': [], 'hebrew': []}
        for case, answer in answers:
            language, name, path, number, (w1, w2), line = case
            figures[language][0] += 1
            per_file[name][0] += 1
            if any(hit.get('path') == path and hit.get('page') == number for hit in answer):
                figures[language][1] += 1
                per_file[name][1] += 1
                found_items.add((path, number, f'{w1} {w2}'))
            else:
                misses[language].append((name, number, f'{w1} {w2}', line,
                                         around(stored.get((path, number), ''), w1, w2)))

        def preview(item):
            path, number, query = item
            body = app.get('/preview_page', path=path, page=str(number), q=query)
            return body.count(b'/Highlight') > 0

        items = sorted(found_items)
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            lit = sum(pool.map(preview, items))

        print('\nsearch: pairs of consecutive words of one pdftotext line of the original page, found')
        print('        by "/search" on the page of its scan')
        print(f'{"file":52} {"pairs":>7} {"found":>7} {"share":>8}')
        for name, (pairs, found) in per_file.items():
            print(f'{name[:52]:52} {pairs:7} {found:7} {share(found, pairs):7.1f}%')
        for language in ('english', 'hebrew'):
            shown = misses[language][:args.misses]
            if shown:
                print(f'  first {len(shown)} of {len(misses[language])} {language} misses:')
            for name, number, query, line, text in shown:
                print(f'  - {name} p.{number} "{query}"')
                print(f'      original: {line}')
                print(f'      stored:   {text}')

        english_share = share(*reversed(figures['english']))
        hebrew_share = share(*reversed(figures['hebrew']))
        highlight_share = share(lit, len(items))
        per_worker = total_pages / seconds / workers if seconds > 0 else 0
        print('\nsummary')
        print(f'  English pairs found   {english_share:6.1f}%  ({figures["english"][1]}/{figures["english"][0]}, '
              f'target >= 90%: {"met" if english_share >= 90 else "MISSED"})')
        print(f'  Hebrew pairs found    {hebrew_share:6.1f}%  ({figures["hebrew"][1]}/{figures["hebrew"][0]}, '
              f'target >= 80%: {"met" if hebrew_share >= 80 else "MISSED"})')
        print(f'  highlighted previews  {highlight_share:6.1f}%  ({lit}/{len(items)}, '
              f'target >= 95%: {"met" if highlight_share >= 95 else "MISSED"})')
        print(f'  speed                 {per_worker:6.2f} pages/s per worker ({total_pages} pages, '
              f'{seconds:.1f} s, {workers} workers, scans at {args.dpi} dpi)')
        print(f'  peak memory           {peak_mb:6.0f} MB (the whole process, indexing included)')
    finally:
        app.stop(args.keep)


if __name__ == '__main__':
    sys.exit(main())
