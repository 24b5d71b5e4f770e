#!/usr/bin/env python3
"""Turn the STRINGTABLE files of resources/ into the native C++ string table, the header
of string id names, and the Python ids module of the Wine tests.

The .rc files stay the only place the texts are written; this reads them the way windres
does (adjacent literals joined, "" for a quote, C escapes) so both builds carry equal texts.
Each English entry names itself with a trailing // IDS_... comment on its id's line, so that
a string's number and name are written once, next to its text.
"""
import argparse
import re
import sys

LITERAL = re.compile(r'"((?:[^"\\\n]|\\.|"")*)"')
NAME = re.compile(r'//\s*(IDS_[A-Z0-9_]+)\s*$')
DEFINE = re.compile(r'^\s*#define\s+([A-Z][A-Z0-9_]*)\s+(\d+)\b', re.M)
TOKEN = re.compile(r'\s*(?:(?P<num>\d+)|(?P<str>"(?:[^"\\\n]|\\.|"")*")|(?P<word>[A-Za-z_]\w*)|(?P<comma>,))')
C_ESCAPES = {'\n': '\\n', '\r': '\\r', '\t': '\\t'}
ESCAPES = {'n': '\n', 'r': '\r', 't': '\t', '\\': '\\', '"': '"', 'a': '\a'}


class RcError(Exception):
    pass


def split_comment(line):
    """Splits off a // comment that is not inside a literal."""
    out, i, in_str = [], 0, False
    while i < len(line):
        c = line[i]
        if in_str:
            if c == '\\' and i + 1 < len(line):
                out.append(line[i:i + 2])
                i += 2
                continue
            if c == '"':
                in_str = False
        elif c == '"':
            in_str = True
        elif line.startswith('//', i):
            return ''.join(out), line[i:]
        out.append(c)
        i += 1
    return ''.join(out), ''


def preprocess(text, defines, name):
    """Keeps the lines a C preprocessor would keep for #ifdef/#ifndef/#else/#endif."""
    kept, stack = [], []
    for no, raw in enumerate(text.splitlines(), 1):
        line, comment = split_comment(raw)
        line = line.strip()
        if line.startswith('#'):
            words = line[1:].split()
            directive = words[0] if words else ''
            if directive in ('ifdef', 'ifndef'):
                on = (words[1] in defines) == (directive == 'ifdef')
                stack.append([on, all(s[0] for s in stack)])
            elif directive == 'else' and stack:
                stack[-1][0] = not stack[-1][0]
            elif directive == 'endif' and stack:
                stack.pop()
            elif directive != 'pragma':
                raise RcError(f'{name}:{no}: unsupported directive: {raw}')
            continue
        if all(s[0] and s[1] for s in stack):
            kept.append((no, line, comment))
    if stack:
        raise RcError(f'{name}: unterminated #if')
    return kept


def unescape(body, where):
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c == '\\':
            e = body[i + 1]
            if e not in ESCAPES:
                raise RcError(f'{where}: unsupported escape \\{e}')
            out.append(ESCAPES[e])
            i += 2
        elif c == '"':          # the "" pair
            out.append('"')
            i += 2
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def parse_rc(path, defines=(), names=None):
    """Returns {id: text}; fills names with {id: IDS_ name} when given one."""
    with open(path, encoding='utf-8') as f:
        lines = preprocess(f.read(), set(defines), path)
    tokens, comments = [], {}
    for no, line, comment in lines:
        comments[no] = comment
        pos = 0
        while pos < len(line):
            m = TOKEN.match(line, pos)
            if not m or m.end() == pos:
                raise RcError(f'{path}:{no}: cannot read: {line[pos:]}')
            pos = m.end()
            kind = m.lastgroup
            tokens.append((kind, m.group(kind), no))
    table, state, current = {}, 'outside', None
    for kind, value, no in tokens:
        where = f'{path}:{no}'
        if kind == 'word':
            if value == 'STRINGTABLE' and state == 'outside':
                state = 'header'
            elif value == 'BEGIN' and state == 'header':
                state = 'body'
            elif value == 'END' and state == 'body':
                state, current = 'outside', None
            else:
                raise RcError(f'{where}: unexpected {value}')
        elif state != 'body':
            raise RcError(f'{where}: text outside a STRINGTABLE block')
        elif kind == 'num':
            current = int(value)
            if current in table:
                raise RcError(f'{where}: id {current} given twice')
            table[current] = None
            if names is not None:
                m = NAME.search(comments[no])
                if not m:
                    raise RcError(f'{where}: id {current} has no // IDS_ name')
                if m.group(1) in names.values():
                    raise RcError(f'{where}: name {m.group(1)} given twice')
                names[current] = m.group(1)
        elif kind == 'comma':
            continue
        else:
            if current is None:
                raise RcError(f'{where}: literal without an id')
            text = unescape(value[1:-1], where)
            table[current] = (table[current] or '') + text
    missing = [i for i, t in table.items() if t is None]
    if missing:
        raise RcError(f'{path}: ids without text: {missing}')
    return table


def cxx_literal(text):
    out = []
    for ch in text:
        o = ord(ch)
        if ch in '"\\':
            out.append('\\' + ch)
        elif ch in C_ESCAPES:
            out.append(C_ESCAPES[ch])
        elif o < 0x20 or o == 0x7F:
            out.append('\\%03o' % o)
        elif o < 0x7F:
            out.append(ch)
        elif o <= 0xFFFF:
            out.append('\\u%04X' % o)
        else:
            out.append('\\U%08X' % o)
    return 'u"' + ''.join(out) + '"'


def write_if_changed(out, text):
    """Leaves an unchanged file alone, so that nothing that includes it is rebuilt."""
    try:
        with open(out, encoding='utf-8') as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(out, 'w', encoding='utf-8') as f:
        f.write(text)


def emit_ids_header(names, out):
    lines = ['// Generated by tools/gen_strings.py from resources/strings_en.rc. Do not edit.',
             '#ifndef BX_STRING_IDS_H', '#define BX_STRING_IDS_H', '']
    width = max(len(n) for n in names.values()) + 1
    lines += [f'#define {names[sid]:<{width}}{sid}' for sid in sorted(names)]
    lines += ['', '#endif', '']
    write_if_changed(out, '\n'.join(lines))


def emit_ids_module(names, resource_h, out):
    """Control, dialog and string ids as Python constants, for the tests that drive the stubs."""
    with open(resource_h, encoding='utf-8') as f:
        ids = {name: int(value) for name, value in DEFINE.findall(f.read())}
    ids.update((name, sid) for sid, name in names.items())
    lines = ['"""Generated by tools/gen_strings.py from resources/resource.h and strings_en.rc."""', '']
    lines += [f'{name} = {value}' for name, value in sorted(ids.items(), key=lambda kv: (kv[1], kv[0]))]
    write_if_changed(out, '\n'.join(lines) + '\n')


def emit(tables, out):
    lines = ['// Generated by tools/gen_strings.py from the resources/ string tables. Do not edit.',
             '#include "resources/bxstrings_table.h"', '']
    for lang, table in tables:
        lines.append(f'const BxStringEntry bx_strings_{lang}[] = {{')
        for sid in sorted(table):
            lines.append(f'    {{{sid}, {cxx_literal(table[sid])}}},')
        lines.append('};')
        lines.append(f'const size_t bx_strings_{lang}_count = {len(table)};')
        lines.append('')
    write_if_changed(out, '\n'.join(lines))


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument('--en', required=True)
    ap.add_argument('--de')
    ap.add_argument('-D', dest='defines', action='append', default=[])
    ap.add_argument('-o', dest='out', help='the C++ string table (needs --de)')
    ap.add_argument('--ids', help='the header of IDS_ names')
    ap.add_argument('--py', help='the Python ids module (needs --resource-h)')
    ap.add_argument('--resource-h')
    args = ap.parse_args()
    if (args.out and not args.de) or (args.py and not args.resource_h):
        ap.error('-o needs --de and --py needs --resource-h')
    names = {}
    try:
        en = parse_rc(args.en, args.defines, names)
        if args.out:
            emit([('en', en), ('de', parse_rc(args.de, args.defines))], args.out)
    except RcError as e:
        sys.exit(f'gen_strings: {e}')
    if args.ids:
        emit_ids_header(names, args.ids)
    if args.py:
        emit_ids_module(names, args.resource_h, args.py)


if __name__ == '__main__':
    main()
