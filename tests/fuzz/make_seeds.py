#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_dbf_table, fuzz_dump_writer, fuzz_index_file and fuzz_reject_report from real tables: the shared
corpus and the project's samples/ folder. Each seed is one table and its memo file in the
target's input layout (selector byte, 32-bit little-endian split point, for the dump writer a
table name, then table bytes, memo bytes), at most 64 KiB. One seed per distinct (version byte,
memo kind, field letters) so the fuzzer starts from every layout the corpus shows rather than
from many copies of one. The dump writer's seeds take their table names in turn from a list of
names holding the bytes that matter to SQL text, and the three statement forms in turn. The index reader's seeds are the corpus's
compound index files (cut to the seed size) and a multiple index file made here, with tags over
the fuzz target's fixed fields.

The reject file and report's seeds are the dump writer's with a code page, a server error
number and an error text added, the texts taken in turn from a list of the bytes that matter to
a comment line and to JSON.

Usage: make_seeds.py [CORPUS_DIR] [--only TARGET]...   (standard library only; rewrites the seed
folders of the targets named, or all of them; the others may hold a refreshed corpus)
"""
import hashlib
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..'))
OUT = os.path.join(HERE, 'seeds', 'fuzz_dbf_table')
OUT_DUMP = os.path.join(HERE, 'seeds', 'fuzz_dump_writer')
OUT_INDEX = os.path.join(HERE, 'seeds', 'fuzz_index_file')
# Table names for the dump writer's seeds: quotes, backquotes, backslashes, comment markers,
# line breaks, blanks, upper-half bytes.
DUMP_NAMES = [b'people', b"it's", b'a`b', b'back\\slash', b'x\ny', b'-- c', b'#t', b'a b',
              b'/*x*/', b'caf\xe9', b'q";', b'\r\n#']
DUMP_FORMS = 3  # bare names, backquotes, ENGINE=
OUT_REJECT = os.path.join(HERE, 'seeds', 'fuzz_reject_report')
# Server error texts for the reject file and report's seeds: line breaks and other control
# characters, comment and statement markers, quotes, invalid and overlong UTF-8, a lone
# surrogate, a character beyond the basic plane, and a text of the longest length.
REJECT_ERRORS = [b"Duplicate entry '1' for key 'PRIMARY'", b'line\nbreak\r\n-- x\n;DROP TABLE t;',
                 b'\x00\x01\x1f\x7f', b'quote " back \\ slash', b'caf\xe9 \xc3\x28 \xe2\x82',
                 b'\xc0\xaf overlong', b'\xed\xa0\x80 surrogate', b'\xf0\x9f\x98\x80 \xf4\x90\x80\x80',
                 b'*/ # -- \\', b'x' * 255, b'']
# Server error numbers: duplicate key, data too long, a lost connection, unknown, the largest.
REJECT_NUMBERS = [1062, 1406, 2013, 0, 65535]
REJECT_CODE_PAGES = 7  # the table's own, raw, 1251, 866, UTF-8, 1252, KOI8-R
MAX_SEED = 16 * 1024  # small seeds keep the fuzzer fast; 64 KiB is its input limit
MEMO_SELECTOR = {'': 0, 'dbt': 1, 'fpt': 2, 'dct': 3, 'smt': 4}
HEADER_SIZE = 32


def memo_of(path):
    folder, name = os.path.split(path)
    stem = os.path.splitext(name)[0].lower()
    for entry in sorted(os.listdir(folder)):
        base, ext = os.path.splitext(entry)
        if base.lower() == stem and ext[1:].lower() in MEMO_SELECTOR and ext[1:]:
            return os.path.join(folder, entry), ext[1:].lower()
    return None, ''


def layout_key(table):
    letters = set()
    if len(table) >= HEADER_SIZE:
        for off in range(HEADER_SIZE, min(len(table), 32 * 64), 32):
            if table[off] == 0x0D or off + 12 > len(table):
                break
            letters.add(chr(table[off + 11]))
    return (table[:1], ''.join(sorted(letters)))


def tables(root):
    for folder, _, files in sorted(os.walk(root)):
        for f in sorted(files):
            if os.path.splitext(f)[1].lower() in ('.dbf', '.dbc'):
                yield os.path.join(folder, f)


def mdx_image(tags):
    """A production multiple index: a 544-byte header, the tag table, and one 1024-byte header
    per tag (key text at 24, FOR flag at 245, FOR text at 762), pages counted in 512 bytes."""
    page = 512
    entry_length = 32
    first_header_page = 4
    image = bytearray(first_header_page * page + len(tags) * 1024)
    image[24] = 1
    image[26] = entry_length
    struct.pack_into('<H', image, 28, len(tags))
    for i, (name, key, for_text) in enumerate(tags):
        header_page = first_header_page + 2 * i
        entry = 544 + i * entry_length
        struct.pack_into('<I', image, entry, header_page)
        image[entry + 4:entry + 4 + len(name)] = name
        header = header_page * page
        image[header + 24:header + 24 + len(key)] = key
        if for_text:
            image[header + 245] = 1
            image[header + 762:header + 762 + len(for_text)] = for_text
    return bytes(image)


def write_seed(out_dir, seed):
    with open(os.path.join(out_dir, hashlib.sha1(seed).hexdigest()[:16]), 'wb') as out:
        out.write(seed)


def index_seeds(corpus):
    """Selector bit 0: multiple index (mdx); bit 1: a Visual FoxPro table."""
    count = 0
    for folder, _, files in sorted(os.walk(corpus)):
        for f in sorted(files):
            if os.path.splitext(f)[1].lower() == '.cdx':
                data = open(os.path.join(folder, f), 'rb').read()[:MAX_SEED - 1]
                write_seed(OUT_INDEX, bytes([2]) + data)
                count += 1
    tags = [(b'NAME', b'NAME', b''), (b'BOTH', b'UPPER(NAME)+DTOS(DAY)', b''),
            (b'CODE', b'STR(CODE,5)', b'.NOT.DELETED()'), (b'FLAG', b'OK', b'')]
    write_seed(OUT_INDEX, bytes([1]) + mdx_image(tags))
    return count + 1


def main():
    args = sys.argv[1:]
    only = set()
    while '--only' in args:
        at = args.index('--only')
        only.add(args[at + 1])
        del args[at:at + 2]
    corpus = args[0] if args else os.path.join(ROOT, '..', 'shared', 'corpus')
    outputs = [d for d in (OUT, OUT_DUMP, OUT_INDEX, OUT_REJECT) if not only or os.path.basename(d) in only]
    for out_dir in outputs:
        os.makedirs(out_dir, exist_ok=True)
        for old in os.listdir(out_dir):
            os.remove(os.path.join(out_dir, old))
    seen = set()
    written = 0
    for source in (os.path.join(ROOT, 'samples'), corpus):
        if not os.path.isdir(source):
            continue
        for path in tables(source):
            table = open(path, 'rb').read()
            memo_path, ext = memo_of(path)
            memo = open(memo_path, 'rb').read() if memo_path else b''
            key = layout_key(table) + (ext,)
            seed = bytes([MEMO_SELECTOR[ext]]) + struct.pack('<I', len(table)) + table + memo
            if key in seen or len(seed) > MAX_SEED:
                continue
            seen.add(key)
            if OUT in outputs:
                write_seed(OUT, seed)
            table_name = DUMP_NAMES[written % len(DUMP_NAMES)]
            # Bits 5-6 of the selector choose the statement form: the seeds take the three in turn.
            selector = seed[0] | (written % DUMP_FORMS) << 5
            dump_seed = bytes([selector]) + seed[1:5] + bytes([len(table_name)]) + table_name + seed[5:]
            if OUT_DUMP in outputs:
                write_seed(OUT_DUMP, dump_seed)
            if OUT_REJECT in outputs:
                # Selector bit 7 leaves deleted records out; the error text follows the name.
                error = REJECT_ERRORS[written % len(REJECT_ERRORS)]
                number = REJECT_NUMBERS[written % len(REJECT_NUMBERS)]
                reject_selector = (selector & 0x7f) | (0x80 if written % 2 else 0)
                reject_seed = (bytes([reject_selector]) + seed[1:5] +
                               bytes([len(table_name), written % REJECT_CODE_PAGES, len(error)]) +
                               struct.pack('<H', number) + table_name + error + seed[5:])
                write_seed(OUT_REJECT, reject_seed)
            written += 1
    print('wrote %d seeds each to %s' % (written, ', '.join(d for d in outputs if d != OUT_INDEX)))
    if os.path.isdir(corpus) and OUT_INDEX in outputs:
        print('wrote %d seeds to %s' % (index_seeds(corpus), OUT_INDEX))


if __name__ == '__main__':
    main()
