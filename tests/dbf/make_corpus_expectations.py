#!/usr/bin/env python3
"""Writes corpus_expectations.tsv: what our DBF reader must make of every table of the
shared corpus (../shared/corpus, described by its manifest.json).

The manifest's facts come from another reader, which counts only live records, decodes
text through a code page, insists on memo files and knows types ours maps differently.
So the expectations are not copied from it: this script reads each table's bytes and
works out, by the reader's own rules, whether the table opens, how many records and
which fields it has, which records fail and what a few values look like through
to_string. Where our reading legitimately differs from the manifest, the note column
says so. Values whose result the reader is free to choose (G/P fields, dates after
9999, numbers outside the 64-bit range, memo numbers in fields too short for them,
fields running past the record) are left out rather than guessed.

Usage: make_corpus_expectations.py [CORPUS_DIR] > corpus_expectations.tsv
Standard library only; the C++ test reads the .tsv, never runs this.

Line forms (tab separated; text columns escaped: \\ \t \n \r and \\xNN for bytes
outside 0x20..0x7E):
  T path outcome record_count deleted_count message warning note
        message: the open's error text (open_fails), warning: the text the open reports
        but gets past (a missing memo file), "-" when none
  F path index name vartype size flags
  E path record message             (get_item of this record must fail with message)
  V path record field kind value    (value: "=" exact to_string, or "#len:fnv1a64")
Outcomes:
  reads        opens; every record reads except the E lines
  open_fails   the open raises the reader's exception
  tolerant     opens; a record may fail (only what the format leaves open can fail)
  unsupported  a layout the reader does not parse (dBase II): open or fail
               with the reader's exception, never crash; nothing else is checked
"""
import calendar
import datetime
import decimal
import json
import math
import os
import re
import struct
import sys

# Value kinds (VARTYPE codes).
VT_EMPTY, VT_I2, VT_I4, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR = 0, 2, 3, 4, 5, 6, 7, 8
VT_BOOL, VT_DECIMAL, VT_I1, VT_I8, VT_BLOB, VT_BYTES = 11, 14, 16, 20, 65, 8209
ANY_KIND = -1  # the value's kind is left open; only its text is checked

HEADER_SIZE = 32
DESCRIPTOR_SIZE = 32
DESCRIPTOR_END = 0x0D
JULIAN_DAY_OF_0001_01_01 = 1721426
MAX_DECIMAL_PRECISION, MAX_DECIMAL_SCALE = 65, 30
LONG_VALUE = 160  # longer expected texts are stored as length and hash


class ReadError(Exception):
    """A failure our reader reports with its exception (open or get_item)."""


class NotADate(Exception):
    """D text that names no real day: the value is absent and reported with its record and field."""


class MemoTooShort(Exception):
    """The memo file cannot hold its header: the table reads as if it were missing."""


class LeftOpen(Exception):
    """The format leaves the result to the implementer: do not check it."""


def u16(b, o):
    return struct.unpack_from('<H', b, o)[0]


def u32(b, o):
    return struct.unpack_from('<I', b, o)[0]


def cut_at_zero(b):
    z = b.find(b'\0')
    return b if z < 0 else b[:z]


def find_case_insensitive(folder, name):
    lower = name.lower()
    for entry in sorted(os.listdir(folder)):
        if entry.lower() == lower:
            return os.path.join(folder, entry)
    return None


# ---------------------------------------------------------------- C-style scanners

C_SPACE = b' \t\n\v\f\r'


def c_atoi(text):
    s = text.lstrip(C_SPACE)
    m = re.match(rb'[+-]?\d*', s)
    digits = m.group(0)
    if digits in (b'', b'+', b'-'):
        return 0
    return int(digits)


def c_scan_int(text):
    """sscanf "%d": None when nothing is scanned."""
    s = text.lstrip(C_SPACE)
    m = re.match(rb'[+-]?\d+', s)
    return int(m.group(0)) if m else None


def c_atof(text):
    s = text.lstrip(C_SPACE)
    if re.match(rb'[+-]?(inf|nan|0x)', s, re.I):
        raise LeftOpen('atof special form')
    m = re.match(rb'[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?', s)
    return float(m.group(0)) if m else 0.0


def c_exp(x, digits):
    """printf "%.Ne" with the three-digit exponent the values print."""
    if x != x or x in (float('inf'), float('-inf')):
        raise LeftOpen('not a finite number')
    t = '%.*e' % (digits, x)
    mant, exp = t.split('e')
    sign, num = exp[0], exp[1:]
    return '%se%s%03d' % (mant, sign, int(num))


def exact_text(d):
    """A decimal.Decimal as plain text: no exponent, no trailing fraction zeros, "0" unsigned."""
    if d == 0:
        return '0'
    text = format(d, 'f')
    if '.' in text:
        text = text.rstrip('0').rstrip('.')
    return text


def plain_decimal(value_int, scale):
    """Exact decimal text: integer digits, then the fraction without trailing zeros."""
    neg = value_int < 0
    mag = -value_int if neg else value_int
    whole, frac = divmod(mag, 10 ** scale) if scale else (mag, 0)
    text = str(whole)
    if scale and frac:
        text += '.' + ('%0*d' % (scale, frac)).rstrip('0')
    if neg and mag:
        text = '-' + text
    return text


# ---------------------------------------------------------------- type map

def type_map(letter, length, decimals):
    """(vartype, size, flags) of the schema entry, as the table reader builds it."""
    wide = length + 256 * decimals
    if letter == 'C':
        return VT_BSTR, wide, 0
    if letter == 'N':
        # 19 digits already reach past the largest 64-bit integer.
        if decimals > 0 or length >= 19:
            scale = min(decimals, MAX_DECIMAL_SCALE)
            wanted = length + scale if decimals >= length else max(length, scale)
            precision = max(min(wanted, MAX_DECIMAL_PRECISION), scale)
            return VT_DECIMAL, length, 256 * precision + scale
        if length <= 2:
            return VT_I1, length, 0
        if length <= 4:
            return VT_I2, length, 0
        if length <= 9:
            return VT_I4, length, 0
        return VT_I8, length, 0
    if letter == 'F':
        # Room for any plain number the field's characters can spell.
        scale = min(length - 1, MAX_DECIMAL_SCALE) if length else 0
        ok = length > 0 and length + scale <= MAX_DECIMAL_PRECISION
        return VT_DECIMAL, length, 256 * (length + scale) + scale if ok else 0
    fixed = {'D': (VT_DATE, 2), 'T': (VT_DATE, 1), 'L': (VT_BOOL, 1),
             'B': (VT_R8, 0), 'I': (VT_I4, 0), 'Y': (VT_CY, 0)}
    if letter in fixed:
        kind, flags = fixed[letter]
        return kind, length, flags
    if letter == 'M':
        return VT_BSTR, 0, 0
    if letter in ('G', 'P') or (letter == 'W' and wide == 4):
        return VT_BLOB, 0, 0  # the object's bytes, from the memo file
    if letter in ('W', 'Q'):
        return VT_BLOB, wide, 0  # bytes held in the record
    return VT_BSTR, wide, 0


# ---------------------------------------------------------------- dBase 7

DBASE7_VERSIONS = (0x04, 0x8C)
DBASE7_FIRST_DESCRIPTOR = 68  # after the header, the language driver name and 4 reserved bytes
DBASE7_DESCRIPTOR_SIZE = 48
DBASE7_NAME_SIZE = 32
MS_PER_DAY = 86400000
DAYS_TO_10000 = 3652060  # 0001-01-01 counted as day 1: day 3652060 is 9999-12-31


def type_map7(letter, length, decimals):
    """(vartype, size, flags, width) of a dBase 7 field: its own letters, I by its storage, B as
    a binary memo; field widths are those of the ordinary map."""
    wide = length + 256 * decimals
    width = length if letter in 'NFDTLBIY' else wide
    if letter in ('I', '+'):
        return VT_I4, width, 0, width
    if letter == 'O':
        return VT_R8, width, 0, width
    if letter == '@':
        return VT_DATE, width, 1, width
    if letter == 'B':
        return VT_BLOB, 0, 0, width
    kind, size, flags = type_map(letter, length, decimals)
    return kind, size, flags, wide if letter in ('M', 'G', 'P', 'W') else size


def decode_dbase7(letter, raw):
    """I and + (big-endian, sign bit flipped; all zero: no value), O (big-endian double, sign bit
    set on positives, all bits inverted on negatives), @ (big-endian double of milliseconds,
    0001-01-01 being day 1)."""
    if letter in ('I', '+'):
        if len(raw) < 4 or raw[:4] == b'\0' * 4:
            return VT_EMPTY, b''
        return VT_I4, str(struct.unpack('>i', struct.pack('>I', u32be(raw) ^ 0x80000000))[0]).encode()
    if len(raw) < 8:
        return VT_EMPTY, b''
    if letter == 'O':
        u = struct.unpack('>Q', raw[:8])[0]
        u = u ^ (1 << 63) if u >> 63 else u ^ 0xFFFFFFFFFFFFFFFF
        x = struct.unpack('>d', struct.pack('>Q', u))[0]
        if x != x or x in (float('inf'), float('-inf')):
            return VT_EMPTY, b''
        return VT_R8, c_exp(x, 15).encode()
    ms = struct.unpack('>d', raw[:8])[0]
    if not MS_PER_DAY <= ms < DAYS_TO_10000 * MS_PER_DAY:
        return VT_EMPTY, b''
    seconds = int(math.floor(ms + 0.5)) // 1000
    when = datetime.datetime(1, 1, 1) + datetime.timedelta(seconds=seconds - 86400)
    return VT_DATE, date_text(when.year, when.month, when.day, when.hour, when.minute, when.second)


def u32be(b):
    return struct.unpack_from('>I', b, 0)[0]


# ---------------------------------------------------------------- memo files

MEMO_EXT = {1: 'dbt', 3: 'dbt', 4: 'fpt', 8: 'fpt', 12: 'dct', 16: 'smt'}
VFP_VERSION = 0x30
VFP_VERSIONS = (0x30, 0x31, 0x32)
VFP_FLAGS_OFFSET = 28
VFP_HAS_MEMO = 0x02
VFP_IS_CONTAINER = 0x04


def memo_kind(header):
    version = header[0]
    if version in VFP_VERSIONS:
        flags = header[VFP_FLAGS_OFFSET]
        if flags & VFP_HAS_MEMO:
            return 12 if flags & VFP_IS_CONTAINER else 8
        return 0
    if version in (0x7B, 0x8B, 0xCB, 0x8C):
        return 3
    if version == 0x83:
        return 1
    if version == 0xE5:
        return 16
    if version == 0xF5:
        return 4
    return 0


MEMO_HEADER_NEED = {1: 4, 3: 24, 4: 8, 8: 8, 12: 8, 16: 512}
MEMO_TOO_SHORT = 'Memo file is empty or shorter than its header'


class Memo:
    def __init__(self, path, kind):
        self.kind = kind
        self.data = open(path, 'rb').read()
        self.block_type = -1
        d = self.data
        if len(d) < MEMO_HEADER_NEED[kind]:
            raise MemoTooShort()
        if kind == 1:
            if len(d) < 4:
                raise ReadError('Error reading from file')
            if u32(d, 0) == 0:
                raise ReadError('Failed to read MEMO field')
            self.block = 512
        elif kind == 3:
            if len(d) < 24 or u16(d, 20) == 0:
                raise ReadError('Memo file is corrupted')
            self.block = u16(d, 20)
        elif kind in (4, 8, 12):
            if len(d) < 8 or struct.unpack_from('>H', d, 6)[0] == 0:
                raise ReadError('Memo file is corrupted')
            self.block = struct.unpack_from('>H', d, 6)[0]
        elif kind == 16:
            if len(d) <= 511:
                raise ReadError('Memo file is corrupted')
            self.block = u32(d, 4)

    def block_number(self, field):
        if self.kind == 8:
            if len(field) < 4:
                raise LeftOpen('short binary memo field')
            return u32(field, 0)
        if self.kind == 16:
            if len(field) < 10:
                raise LeftOpen('short SMT memo field')
            return 0 if field[:10] == b' ' * 10 else u32(field, 6)
        if len(field) < 10:
            raise LeftOpen('memo number in a field shorter than ten bytes')
        n = c_scan_int(cut_at_zero(field[:10]))
        if n is None:
            return 0
        if n < 0:
            raise LeftOpen('negative memo block')
        return n

    def read(self, b):
        d = self.data
        p = b * self.block
        if self.kind in (1, 16):
            if p >= len(d):
                raise ReadError('Failed to read MEMO field')
            end = d.find(b'\x1a' if self.kind == 1 else b'\0', p)
            return d[p:] if end < 0 else d[p:end]
        self.block_type = -1
        if p + 4 >= len(d):
            raise ReadError('Failed to read MEMO field')
        if p + 8 > len(d):
            raise ReadError('Error reading from file')
        if self.kind == 3:
            n = u32(d, p + 4)
            if n < 8:
                raise LeftOpen('dBase IV memo length below 8')
            n -= 8
        else:
            self.block_type, n = struct.unpack_from('>II', d, p)
        if p + 8 + n > len(d):
            raise ReadError('Error reading from file')
        return d[p + 8:p + 8 + n]


# ---------------------------------------------------------------- field decoding

def t_value(raw):
    day, ms = struct.unpack('<ii', raw[:8])
    if day < JULIAN_DAY_OF_0001_01_01:
        return VT_EMPTY, b''
    if ms < 0:
        raise LeftOpen('negative milliseconds')
    s = (ms + 1) // 1000
    try:
        base = datetime.datetime.fromordinal(day - JULIAN_DAY_OF_0001_01_01 + 1)
        when = base + datetime.timedelta(seconds=s)
    except (ValueError, OverflowError):
        raise LeftOpen('date after 9999')
    return VT_DATE, date_text(when.year, when.month, when.day, when.hour, when.minute, when.second)


def date_text(y, mo, d, h=0, mi=0, s=0):
    if y == 0 and mo == 0 and d == 0:
        return ('0000-00-00 %02d:%02d:%02d' % (h, mi, s)).encode()
    if h or mi or s:
        return ('%04d-%02d-%02d %02d:%02d:%02d' % (y, mo, d, h, mi, s)).encode()
    return ('%04d-%02d-%02d' % (y, mo, d)).encode()


def text_value(letter, kind, raw):
    text = cut_at_zero(raw)
    if letter == 'C':
        return VT_BSTR, text.rstrip(b' ')
    text = text.lstrip(b' ')
    if kind == VT_BSTR:
        # A blank field of another letter: the prose says absent, the conversion an
        # empty string; both print the same, so only the text is checked.
        return (ANY_KIND if text == b'' else VT_BSTR), text
    if text == b'':
        return VT_EMPTY, b''
    if letter in ('N', 'F') and not re.search(rb'\d', text):
        return VT_EMPTY, b''  # no digit, no number: asterisks, a lone sign, " ."
    if kind in (VT_I1, VT_I2, VT_I4):
        n = c_atoi(text)
        if not -2**31 <= n < 2**31:
            raise LeftOpen('atoi overflow')
        bits = {VT_I1: 8, VT_I2: 16, VT_I4: 32}[kind]
        n &= (1 << bits) - 1
        if n >= 1 << (bits - 1):
            n -= 1 << bits
        return kind, str(n).encode()
    if kind == VT_I8:
        n = c_atoi(text)
        if not -2**63 <= n < 2**63:
            raise LeftOpen('64-bit overflow')
        return kind, str(n).encode()
    if kind == VT_R8:
        return kind, c_exp(c_atof(text.replace(b',', b'.')), 15).encode()
    if kind == VT_R4:
        x = struct.unpack('<f', struct.pack('<f', c_atof(text.replace(b',', b'.'))))[0]
        return kind, c_exp(x, 6).encode()
    if kind == VT_DECIMAL:
        t = text.replace(b',', b'.').strip(b' ')
        if re.search(rb'[\t\n\v\f\r]', t):
            raise LeftOpen('white space other than blanks around a number')
        m = re.fullmatch(rb'[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?', t)
        if not m:
            return VT_EMPTY, b''
        d = decimal.Decimal(t.decode())
        if abs(d.adjusted()) > 150:
            raise LeftOpen('exponent beyond a plain number')
        return kind, exact_text(d).encode()
    if kind == VT_DATE:
        t = text.strip(b' ')
        if t == b'00000000':
            return VT_EMPTY, b''  # the zero date: no date, like blanks
        m = re.fullmatch(rb'(\d{4})(\d{2})(\d{2})', t)
        if not m:
            if not re.search(rb'\d', t):
                raise NotADate(t)  # no digit spells no date
            raise LeftOpen('date text outside the eight-digit form')
        y, mo, d = (int(g) for g in m.groups())
        if not 1 <= y <= 9999 or not 1 <= mo <= 12 or not 1 <= d <= calendar.monthrange(y, mo)[1]:
            raise NotADate(t)
        return VT_DATE, date_text(y, mo, d)
    raise LeftOpen('kind %d' % kind)


def decode_field(letter, kind, raw):
    if letter == 'B':
        return VT_R8, c_exp(struct.unpack('<d', raw[:8])[0], 15).encode()
    if letter == 'I':
        return VT_I4, str(struct.unpack('<i', raw[:4])[0]).encode()
    if letter == 'L':
        return VT_BOOL, b'1' if raw[:1] in (b'T', b't', b'Y', b'y') else b'0'
    if letter == 'T':
        return t_value(raw)
    if letter == 'Y':
        return VT_CY, plain_decimal(struct.unpack('<q', raw[:8])[0], 4).encode()
    if letter in ('W', 'Q') or (letter in ('C', 'V') and kind == VT_BLOB):
        return (VT_BYTES, b'0x' + raw.hex().upper().encode()) if raw else (VT_EMPTY, b'')
    return text_value(letter, kind, raw)


def fixed_width(letter):
    return {'B': 8, 'I': 4, 'Y': 8, 'T': 8}.get(letter, 1 if letter == 'L' else 0)


# ---------------------------------------------------------------- table reading

class Table:
    pass


def open_table(path):
    """Mirrors the table open; raises ReadError where ours raises."""
    data = open(path, 'rb').read()
    if len(data) < HEADER_SIZE:
        raise ReadError('File does not comply with DBF format')
    count, hlen, rlen = u32(data, 4), u16(data, 8), u16(data, 10)
    if rlen < 2 or count >= 2**31:
        raise ReadError('File does not comply with DBF format')
    if len(data) < hlen:  # a file cut inside its header; one cut among its records is read
        raise ReadError('File does not comply with DBF format')
    t = Table()
    t.data, t.count, t.hlen, t.rlen = data, count, hlen, rlen
    t.fields = []
    t.warnings = []
    t.terminator = 0
    t.dbase7 = data[0] in DBASE7_VERSIONS
    if t.dbase7:
        for d in descriptors(t, DBASE7_FIRST_DESCRIPTOR, DBASE7_DESCRIPTOR_SIZE):
            letter, length, decimals = upper_letter(d[32]), d[33], d[34]
            kind, size, flags, width = type_map7(letter, length, decimals)
            t.fields.append([cut_at_zero(d[:DBASE7_NAME_SIZE]), letter, kind, size, flags, width, length, 0])
    else:
        for d in descriptors(t, HEADER_SIZE, DESCRIPTOR_SIZE):
            name = cut_at_zero(d[:11])
            letter = upper_letter(d[11])
            kind, size, flags = type_map(letter, d[16], d[17])
            width = d[16] + 256 * d[17] if letter in ('M', 'G', 'P', 'W') else size
            t.fields.append([name, letter, kind, size, flags, width, d[16], d[18]])
    if data[0] in VFP_VERSIONS:
        for f in t.fields:  # binary character fields hold bytes
            if f[1] in ('C', 'V') and f[3] and f[7] & 0x04:
                f[2] = VT_BLOB
    salvage(t)
    keep_whole_records(t)
    t.memo_kind = memo_kind(data)
    t.memo = None
    t.memo_missing = False
    if t.memo_kind:
        folder = os.path.dirname(path)
        stem = os.path.splitext(os.path.basename(path))[0]
        memo_path = find_case_insensitive(folder, stem + '.' + MEMO_EXT[t.memo_kind])
        if memo_path is None:
            t.memo_missing = True
            t.warnings.append('Memo file not found')
        else:
            try:
                t.memo = Memo(memo_path, t.memo_kind)
            except MemoTooShort:
                t.memo_missing = True
                t.warnings.append(MEMO_TOO_SHORT)
    if t.memo is not None and t.memo_kind in (3, 4, 8, 12):
        classify_memo_columns(t)
    init_null_flags(t)
    t.visible = [f for j, f in enumerate(t.fields) if t.null_flags is None or j != t.null_flags[0]]
    index_warnings(t, path)
    return t


INDEX_MISSING = "The table's index file is missing; the table is converted without its keys"


def index_warnings(t, path):
    """A table whose header (byte 28, bit 0x01) says it has a structural index file (a database
    container's under the extension dcx): a missing file is reported, and so are the tags with a FOR filter (no corpus tag has an expression
    other than a plain field)."""
    if not t.data[28] & 0x01:
        return
    # Only the folder's tables (*.dbf) have their companions read; a container file is opened
    # on its own by the test and never converted.
    if not path.lower().endswith('.dbf'):
        return
    folder = os.path.dirname(path)
    stem = os.path.splitext(os.path.basename(path))[0]
    container = t.data[0] in VFP_VERSIONS and t.data[28] & 0x04
    index_path = find_case_insensitive(folder, stem + ('.dcx' if container else '.cdx'))
    if index_path is None and not container and find_case_insensitive(folder, stem + '.mdx') is not None:
        raise SystemExit('%s has a dBase IV multiple index: teach index_warnings its tags' % path)
    if index_path is None:
        t.warnings.append(INDEX_MISSING)
        return
    with open(index_path, 'rb') as f:
        cdx = f.read()
    skipped = ['%s (%s FOR %s): a FOR filter' % (name, key, cond)
               for name, key, cond, options in cdx_tags(cdx) if options & 0x08 or cond]
    if skipped:
        t.warnings.append('Index tags not converted to keys: ' + '; '.join(skipped))


def cdx_tags(cdx):
    """(name, key, for, options) of each tag of a compound index, in the order of their headers."""
    def text(raw):
        return raw.split(b'\0')[0].decode('latin-1').rstrip(' ')

    root, key_length = u32(cdx, 0), u16(cdx, 12)
    tags = []
    node = root
    while node != 0xFFFFFFFF:
        attributes, count, right = u16(cdx, node), u16(cdx, node + 2), u32(cdx, node + 8)
        if not attributes & 2:
            node = struct.unpack_from('>I', cdx, node + 12 + key_length + 4)[0]
            continue
        mask, dup_mask, trail_mask = u32(cdx, node + 14), cdx[node + 18], cdx[node + 19]
        rec_bits, dup_bits, size = cdx[node + 20], cdx[node + 21], cdx[node + 23]
        end, previous = node + 512, b''
        for i in range(count):
            packed = int.from_bytes(cdx[node + 24 + i * size: node + 24 + (i + 1) * size], 'little')
            dup = (packed >> rec_bits) & dup_mask
            trail = (packed >> (rec_bits + dup_bits)) & trail_mask
            fresh = key_length - dup - trail
            end -= fresh
            key = previous[:dup] + cdx[end:end + fresh]
            previous = key
            header = packed & mask
            key_len, for_len = u16(cdx, header + 510), u16(cdx, header + 506)
            pool = cdx[header + 512: header + 1024]
            tags.append((header, text(key).rstrip('\0'), text(pool[:key_len]), text(pool[key_len:key_len + for_len]),
                         cdx[header + 14]))
        node = right
    return [tag[1:] for tag in sorted(tags)]


def upper_letter(byte):
    """A type letter read without regard to ASCII case, as the reader does."""
    return chr(byte).upper() if 0x61 <= byte <= 0x7A else chr(byte)


def descriptors(t, first, size):
    """The descriptors from `first`, `size` bytes each, that the header length makes room for,
    up to the terminator (noted in t.terminator)."""
    data = t.data
    n = max(0, (t.hlen - first) // size)
    for i in range(n + 1):
        off = first + size * i
        if off >= len(data):
            if i == n:
                break
            raise ReadError('Error reading from file')
        if data[off] == DESCRIPTOR_END:
            t.terminator = off
            break
        if i == n:
            break
        if off + size > len(data):
            raise ReadError('Error reading from file')
        yield data[off:off + size]


def salvage(t):
    """Mends a header that disagrees with its field list and the file size, as the reader does."""
    if not t.fields:
        return
    size = len(t.data)

    def fits(offset, length):
        return size >= offset and size - offset in (t.count * length, t.count * length + 1)

    total = 1 + sum(f[5] for f in t.fields)
    if t.count > 0 and total != t.rlen and total <= 0xFFFF and fits(t.hlen, total):
        t.warnings.append('The record length %d disagrees with the fields\' total %d; the file size agrees'
                          ' with the fields, so their total is used' % (t.rlen, total))
        t.rlen = total
    if t.count > 0 and t.terminator and not fits(t.hlen, t.rlen):
        # Counted back from the end (before the end mark when the last byte is one), after the
        # terminator and at most past the 263-byte area; first and last record must begin with
        # a deletion flag; off the usual two places only when the header's start holds none.
        def is_flag(at):
            return at < size and t.data[at] in (0x20, 0x2A)
        span = t.count * t.rlen
        mark = size > 0 and t.data[size - 1] == 0x1A
        ends = (size - 1, size) if mark else (size, size - 1)
        header_start_holds_records = is_flag(t.hlen)
        for end in ends:
            if end < span:
                continue
            offset = end - span
            usual = offset in (t.terminator + 1, t.terminator + 1 + 263)
            if offset <= t.terminator or offset > t.terminator + 1 + 263 or offset == t.hlen \
                    or offset > 0xFFFF or (not usual and header_start_holds_records) \
                    or not is_flag(offset) or not is_flag(offset + span - t.rlen):
                continue
            t.warnings.append('The header length %d does not match the field list; the records start'
                              ' at %d' % (t.hlen, offset))
            t.hlen = offset
            break
    complete = t.count
    while complete + 1 < 2**31 and t.hlen + (complete + 1) * t.rlen <= size \
            and t.data[t.hlen + complete * t.rlen] in (0x20, 0x2A):
        complete += 1
    if complete > t.count:
        t.warnings.append('The header counts %d records, the file holds %d; all are converted'
                          % (t.count, complete))
        t.count = complete


def keep_whole_records(t):
    """A file that ends before the records its header counts: its whole records are read, the
    cut one and the shortfall reported."""
    size = len(t.data)
    if size >= t.hlen + t.count * t.rlen:
        return
    room = max(0, size - t.hlen)
    whole, cut = room // t.rlen, room % t.rlen
    if cut == 1 and t.data[t.hlen + whole * t.rlen] == 0x1A:
        cut = 0  # the end mark after the last whole record
    missing = t.count - whole
    text = ('The file is cut short: the header counts %d records, the file holds %d whole ones'
            % (t.count, whole))
    if cut:
        text += (' and %d of the %d bytes of record #%d, which is not converted'
                 % (cut, t.rlen, whole + 1))
    text += '; %d %s missing' % (missing, 'record is' if missing == 1 else 'records are')
    t.warnings.append(text)
    t.count = whole


def classify_memo_columns(t):
    """M columns whose memos hold bytes (a picture block, the binary flag, a zero byte inside)
    become blobs."""
    for j, f in enumerate(t.fields):
        if f[1] != 'M':
            continue
        binary = t.data[0] in VFP_VERSIONS and bool(f[7] & 0x04)
        pos = 1 + sum(g[5] for g in t.fields[:j])
        for i in range(t.count):
            if binary:
                break
            raw = t.data[t.hlen + i * t.rlen + pos: t.hlen + i * t.rlen + pos + f[5]]
            try:
                b = t.memo.block_number(raw)
                if b == 0:
                    continue
                m = t.memo.read(b)
            except (ReadError, LeftOpen, struct.error):
                continue
            body = m.rstrip(b'\0')
            binary = t.memo.block_type == 0 or b'\0' in body
        if binary:
            f[2] = VT_BLOB


def init_null_flags(t):
    """Visual FoxPro's _NullFlags: per field a length bit (V, Q) then a null bit (nullable),
    the bitmap field itself no column; a blank byte is no bitmap once a blank has marked a
    field that holds a value."""
    t.null_flags = None
    if t.data[0] not in VFP_VERSIONS:
        return
    bits, nxt, pos = [], 0, 1
    for f in t.fields:
        length_bit = null_bit = None
        if f[1] in ('V', 'Q'):
            length_bit, nxt = nxt, nxt + 1
        if f[7] & 0x02:
            null_bit, nxt = nxt, nxt + 1
        bits.append((length_bit, null_bit, pos))
        pos += f[5]
    hidden = [j for j, f in enumerate(t.fields) if f[1] == '0' and f[0] == b'_NullFlags']
    if not hidden:
        return
    h = hidden[0]
    padded = False
    for i in range(t.count):
        rec = t.data[t.hlen + i * t.rlen: t.hlen + (i + 1) * t.rlen]
        bitmap = rec[bits[h][2]:bits[h][2] + t.fields[h][5]]
        for j, f in enumerate(t.fields):
            b = bits[j][1]
            if b is None or b // 8 >= len(bitmap) or bitmap[b // 8] != 0x20 or b % 8 != 5:
                continue
            if rec[bits[j][2]:bits[j][2] + f[5]].strip(b'\0 '):
                padded = True
        if padded:
            break
    t.null_flags = (h, bits, padded)


def apply_null_flags(t, rec, values):
    if t.null_flags is None:
        return values
    h, bits, padded = t.null_flags
    bitmap = rec[bits[h][2]:bits[h][2] + t.fields[h][5]]

    def bit(b):
        if b is None or b // 8 >= len(bitmap):
            return False
        v = bitmap[b // 8]
        if v == 0x20 and padded:
            return False
        return bool(v >> (b % 8) & 1)

    out = []
    for j, f in enumerate(t.fields):
        if j == h:
            continue
        length_bit, null_bit, pos = bits[j]
        raw = rec[pos:pos + f[5]]
        v = values[j]
        if bit(null_bit):
            v = (VT_EMPTY, b'')
        elif f[1] == 'V' and not bit(length_bit):
            v = (VT_BYTES, b'0x' + raw.hex().upper().encode()) if f[2] == VT_BLOB else (VT_BSTR, raw)
        elif bit(length_bit) and raw:
            n = min(raw[-1], len(raw) - 1)
            if f[1] == 'Q' or f[2] == VT_BLOB:
                v = (VT_BYTES, b'0x' + raw[:n].hex().upper().encode() if n else b'')  # empty, not absent
            else:
                v = (VT_BSTR, raw[:n])
        out.append(v)
    return out


def read_record(t, i):
    """[(kind, text) or None when left open] per field, and the deleted flag.
    Raises ReadError when get_item must fail, LeftOpen when that is the reader's choice."""
    rec = t.data[t.hlen + i * t.rlen: t.hlen + (i + 1) * t.rlen]
    values = []
    pos = 1
    for name, letter, kind, size, flags, width, length, _ in t.fields:
        if pos + width > len(rec):
            raise LeftOpen('fields run past the record')
        raw = rec[pos:pos + width]
        pos += width
        if size == 0 and kind not in (VT_BSTR, VT_BLOB):
            # A zero-width number, date or logical holds nothing: absent. (Taken as an internal
            # error, it would make every record of such a table unreadable.)
            values.append((VT_EMPTY, b''))
            continue
        if size == 0:  # M, and text or binary letters of width 0, go the memo road
            if t.memo is None:
                values.append((VT_EMPTY, b''))
                continue
            try:
                b = t.memo.block_number(raw)
                if b == 0:
                    values.append((VT_EMPTY, b''))
                    continue
                m = t.memo.read(b)
                if kind == VT_BLOB:
                    if len(m) > 0x50000:
                        raise LeftOpen('byte array printed from its first bytes only')
                    # An empty memo is an empty value; only block 0 means none.
                    values.append((VT_BYTES, (b'0x' + m.hex().upper().encode()) if m else b''))
                else:
                    values.append((VT_BSTR, m.rstrip(b'\0')))
            except LeftOpen:
                values.append(None)
            except ReadError as e:
                # The record stays; the memo is absent and reported with the record and field.
                values.append((VT_EMPTY, b''))
                t.warnings.append('record #%d, field %s: %s' % (i + 1, name.decode('latin-1'), e))
            continue
        if t.dbase7 and letter in ('I', '+', 'O', '@'):
            values.append(decode_dbase7(letter, raw))
            continue
        if fixed_width(letter) and length < fixed_width(letter):
            values.append(None)  # a binary field narrower than its storage
            continue
        try:
            value = decode_field(letter, kind, raw)
            if kind == VT_DECIMAL and flags >> 8 and value[0] == VT_DECIMAL:
                digits = decimal.Decimal(value[1].decode()).adjusted() + 1
                if digits > (flags >> 8) - (flags & 0xFF):
                    raise LeftOpen('more integer digits than the column holds')
            values.append(value)
        except NotADate as e:
            values.append((VT_EMPTY, b''))
            t.warnings.append('record #%d, field %s: The value %s is no real date; it is left empty'
                              % (i + 1, name.decode('latin-1'), e.args[0].decode('latin-1')))
        except LeftOpen:
            values.append(None)
    return apply_null_flags(t, rec, values), rec[:1] == b'*'


# ---------------------------------------------------------------- output

def esc(b):
    out = []
    for c in b:
        if c == 0x5C:
            out.append('\\\\')
        elif c == 0x09:
            out.append('\\t')
        elif c == 0x0A:
            out.append('\\n')
        elif c == 0x0D:
            out.append('\\r')
        elif 0x20 <= c <= 0x7E:
            out.append(chr(c))
        else:
            out.append('\\x%02X' % c)
    return ''.join(out)


def fnv1a64(b):
    h = 0xcbf29ce484222325
    for c in b:
        h = ((h ^ c) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def value_column(text):
    text = cut_at_zero(text)  # to_string reads a string up to its first zero byte
    if len(text) > LONG_VALUE:
        return '#%d:%016x' % (len(text), fnv1a64(text))
    return '=' + esc(text)


UNSUPPORTED_LAYOUT = {0x02: 'dBase II layout (16-byte descriptors)'}


def unsupported(version):
    if version in UNSUPPORTED_LAYOUT:
        return UNSUPPORTED_LAYOUT[version]
    if version & 0x07 == 4 and version not in DBASE7_VERSIONS:
        return 'dBase 7 layout of an unknown version'
    return None


def pick_fields(t, limit=8):
    """One field of every letter first, memo fields always, then the first ones."""
    chosen, letters = [], set()
    for i, f in enumerate(t.visible):
        if f[1] not in letters or f[1] == 'M':
            letters.add(f[1])
            chosen.append(i)
    for i in range(len(t.visible)):
        if len(chosen) >= limit:
            break
        if i not in chosen:
            chosen.append(i)
    memo = [i for i in chosen if t.visible[i][1] == 'M']
    rest = [i for i in chosen if t.visible[i][1] != 'M']
    return sorted(memo[:4] + rest[:max(0, limit - len(memo[:4]))])


# Values an audit read back against an independent reader and found wrong once: listed for
# every record whatever pick_fields chooses. Binary values of length 0 whose null bit is clear,
# and the records of a table whose record start is salvaged.
AUDITED_FIELDS = {
    'php-xbase/foxpro/vfp.dbf': (b'GENERAL', b'VARCHAR_BI', b'VARBINARY'),
    'go-dbase/table/TEST.DBF': (b'VARBIN_NIL', b'VAR_NIL', b'VAR'),
    'javadbf/bug-33-corrupted-file-sync-mode/myfileafter-corrupted.dbf': (b'STG_POINT', b'INV_NO', b'INV_DATE'),
}


def describe(entry, t, outcome, failing, reason):
    notes = []
    live = entry['dbfread'].get('records')
    if entry.get('deleted'):
        notes.append('all %d records read, %d flagged deleted (dbfread lists live ones apart)'
                     % (t.count, entry['deleted']))
    if entry.get('ldid'):
        notes.append('text kept as stored bytes (LDID 0x%02X not applied)' % entry['ldid'])
    if t.memo_missing:
        notes.append('memo file missing: opens without it, memo fields absent')
    if t.memo_kind == 0 and any(f[1] == 'M' for f in t.fields):
        notes.append('version 0x%02X selects no memo file: memo fields absent' % t.data[0])
    if any(f[1] == 'B' for f in t.fields) and not t.dbase7:
        notes.append('B read as a double (dbfread takes it for a memo)')
    if any(f[3] == 0 and f[2] not in (VT_BSTR, VT_BLOB) for f in t.fields):
        notes.append('a field of length 0 reads as absent')
    if any(f[1] == 'C' and f[6] != f[3] for f in t.fields):
        notes.append('C with a decimals byte: long-character length')
    if failing:
        notes.append('records %s fail: %s' % (','.join(map(str, sorted(failing)[:10])), reason))
    if entry.get('damaged') and outcome == 'reads' and not failing:
        notes.append('damaged for others, readable by the length rules')
    theirs = [(f['name'].encode('latin-1', 'replace'), f['type']) for f in entry.get('fields', [])]
    ours = [(f[0], f[1]) for f in t.fields]
    if [n for n, _ in theirs] != [n.decode('latin-1').encode('latin-1', 'replace') for n, _ in ours] \
            or [ty for _, ty in theirs] != [ty for _, ty in ours]:
        notes.append('field list differs from the manifest (%d fields there)' % len(theirs))
    if entry.get('header_record_count') not in (None, t.count):
        notes.append('manifest counts %s records' % entry['header_record_count'])
    if live is not None and entry.get('deleted') is not None and live + entry['deleted'] != t.count:
        notes.append('dbfread read %d+%d records' % (live, entry['deleted']))
    return '; '.join(notes)



def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'shared', 'corpus')
    manifest = json.load(open(os.path.join(corpus, 'manifest.json')))
    out = sys.stdout
    out.write('# Expectations for the shared DBF corpus, written by make_corpus_expectations.py\n'
              '# from manifest.json and the tables themselves; regenerate, do not edit.\n')
    for entry in manifest['tables']:
        path = entry['path']
        full = os.path.join(corpus, path)
        layout = unsupported(entry['version']) if entry.get('version') is not None else None
        if layout:
            out.write('T\t%s\tunsupported\t-1\t-1\t-\t-\t%s\n' % (path, layout))
            continue
        try:
            t = open_table(full)
        except ReadError as e:
            out.write('T\t%s\topen_fails\t-1\t-1\t%s\t-\t%s\n'
                      % (path, e, entry.get('notes', '')[:120]))
            continue
        outcome = 'reads'
        failing, records, deleted, reason = {}, {}, 0, ''
        for i in range(t.count):
            try:
                values, is_deleted = read_record(t, i)
                records[i] = values
                deleted += is_deleted
            except ReadError as e:
                failing[i] = reason = str(e)
            except LeftOpen as e:
                outcome, reason = 'tolerant', str(e)
        if outcome == 'tolerant':
            failing, records = {}, {}
        note = describe(entry, t, outcome, failing, reason)
        if outcome == 'tolerant':
            note = ('records may fail: %s; ' % reason) + note
        if t.memo_kind == 12:
            outcome = 'tolerant'
            note = 'container memo numbers sit in 4-byte fields; ' + note
        if outcome == 'tolerant':
            deleted = -1
        warning = ' | '.join(t.warnings) if t.warnings else '-'
        out.write('T\t%s\t%s\t%d\t%d\t-\t%s\t%s\n' % (path, outcome, t.count, deleted, warning, note))
        for i, f in enumerate(t.visible):
            out.write('F\t%s\t%d\t%s\t%d\t%d\t%d\n' % (path, i, esc(f[0]), f[2], f[3], f[4]))
        for i in sorted(failing):
            out.write('E\t%s\t%d\t%s\n' % (path, i, failing[i]))
        if not records:
            continue
        picks = sorted({min(records), max(records)} | set(
            [i for i in sorted(records) if any(
                v and t.visible[j][1] == 'M' and v[0] == VT_BSTR for j, v in enumerate(records[i]))][:1]))
        fields = pick_fields(t, 12 if t.dbase7 else 8)
        if t.dbase7:  # small tables whose storage forms are new: every record
            picks = sorted(records)
        audited = AUDITED_FIELDS.get(path, ())
        if audited:
            picks = sorted(records)
            fields = sorted(set(fields) | {j for j, f in enumerate(t.visible) if f[0] in audited})
        for r in picks:
            for j in fields:
                v = records[r][j]
                if v is None or (t.memo_kind == 12 and t.visible[j][1] == 'M'):
                    continue
                out.write('V\t%s\t%d\t%d\t%d\t%s\n' % (path, r, j, v[0], value_column(v[1])))


if __name__ == '__main__':
    main()
