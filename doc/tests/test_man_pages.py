#!/usr/bin/python3
"""Checks the manual pages: each renders without a single warning, has
the sections a reader looks for, and names every option that its
program's own --help lists (the crash dialog, which has no --help, every
argument of its usage line).  A page of section 5 describes a file
format and has no program to ask.

Usage: test_man_pages.py PAGE... [-- PROGRAM...]

The programs come from the build (Meson passes the ones it built); a
page whose program is not given is still rendered and checked, and only
its option check is skipped.
Output: TAP.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                '..', '..', 'tests', 'lib'))
from vesk_tap import Tap  # noqa: E402

# page -> program, its place in the build tree (not read: Meson passes the
# programs it built), how it lists its options ('help': --help; 'usage':
# the usage line printed for a wrong argument count; None for a file
# format), and the sections besides those every page of its section has.
PAGES = {
    'vesktool-3.2.1':
        ('vesktool-3.2', 'tools/vesktool/vesktool-3.2', 'help',
         ['OPTIONS', 'FILES']),
    'vesk-test-clipboard-3.2.1':
        ('vesk-test-clipboard-3.2', 'tools/clipboard/vesk-test-clipboard-3.2',
         'help', ['OPTIONS']),
    'vesk-debug-tool-3.2.1':
        ('vesk-debug-tool-3.2', 'app-tools/vesk-debug-tool-3.2', 'usage',
         ['ARGUMENTS', 'FILES']),
    'vesk-plug-in-runner.1':
        ('vesk-plug-in-runner', 'runner/vesk-plug-in-runner', 'help',
         ['OPTIONS', 'OUTPUT', 'FILES']),
    'vesk-help.xml.5':
        (None, None, None, ['LIMITS', 'SEE ALSO']),
}
COMMON_SECTIONS = {
    '1': ['NAME', 'SYNOPSIS', 'DESCRIPTION', 'EXIT STATUS', 'ENVIRONMENT',
          'EXAMPLES'],
    '5': ['NAME', 'SYNOPSIS', 'DESCRIPTION', 'EXAMPLES'],
}

# An option word: one or two dashes and a letter, not inside a word
# ("plug-in", "vesk-3.0"); a trailing "=" belongs to it, so that
# "--arg=NAME=VALUE" asks the page for "--arg=".
OPTION = re.compile(r'(?<![\w-])(--?[A-Za-z][A-Za-z0-9-]*=?)')


def program_env():
    env = dict(os.environ)
    # Leaks are not what this test looks for; a sanitized build may
    # report some of the system libraries' at exit.
    env['ASAN_OPTIONS'] = env.get('ASAN_OPTIONS', '') + ':detect_leaks=0'
    env.pop('DISPLAY', None)
    env.pop('WAYLAND_DISPLAY', None)
    return env


def run(argv, env=None):
    return subprocess.run(argv, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=env, timeout=120)


def render_warnings(page):
    """The warnings of groff and of man-db on `page`, one text each."""
    problems = []
    groff = run(['groff', '-ww', '-z', '-man', page])
    if groff.returncode != 0 or groff.stderr:
        problems.append('groff -ww -z -man (status %d):\n%s'
                        % (groff.returncode, groff.stderr.decode(errors='replace')))
    # man-db drops the formatter's complaints unless told to keep them,
    # and groff's "all" leaves out the warnings about undefined macros,
    # diversions and registers: "w" is every warning.
    env = dict(os.environ, MANPAGER='cat', PAGER='cat', MANWIDTH='80',
               MAN_KEEP_STDERR='1')
    man = run(['man', '--warnings=w', '-l', page], env=env)
    if man.returncode != 0 or man.stderr:
        problems.append('man --warnings=w -l (status %d):\n%s'
                        % (man.returncode, man.stderr.decode(errors='replace')))
    elif not man.stdout.strip():
        problems.append('man -l rendered nothing')
    return problems


def plain_text(page):
    """The page as a reader sees it, without hyphenation or line breaks
    inside a paragraph, so that an option never comes out split."""
    out = run(['groff', '-man', '-Tascii', '-rLL=2000n', '-rHY=0',
               '-P-c', '-P-b', '-P-u', page])
    text = out.stdout.decode('ascii', errors='replace')
    return re.sub(r'.\x08', '', text)


def structure_problems(page, name, extra_sections):
    with open(page, encoding='utf-8') as f:
        lines = f.read().splitlines()
    problems = []
    stem, section = name.rsplit('.', 1)
    th = lines[0].split() if lines else []
    if len(th) < 3 or th[0] != '.TH' or th[1] != stem.upper() or th[2] != section:
        problems.append('the first line is not ".TH %s %s ...": %r'
                        % (stem.upper(), section, lines[0] if lines else ''))
    sections = [l[4:].strip().strip('"') for l in lines if l.startswith('.SH ')]
    for wanted in COMMON_SECTIONS.get(section, COMMON_SECTIONS['1']) + extra_sections:
        if wanted not in sections:
            problems.append('no section %s' % wanted)
    if 'NAME' in sections:
        after = lines[lines.index('.SH NAME') + 1] if '.SH NAME' in lines else ''
        if not after.startswith(stem + r' \- '):
            problems.append('the NAME line does not read "%s \\- ...": %r'
                            % (stem, after))
    # man-db's own reading of the NAME line, which whatis and apropos use.
    if shutil.which('lexgrog') is not None:
        lex = run(['lexgrog', page])
        said = lex.stdout.decode(errors='replace')
        if lex.returncode != 0 or ('"%s - ' % stem) not in said:
            problems.append('lexgrog cannot read the NAME line: ' + said.strip())
    return problems


def listed_options(help_text):
    return sorted(set(OPTION.findall(help_text)))


def missing_options(options, text):
    missing = []
    for option in options:
        tail = '' if option.endswith('=') else r'(?![\w-])'
        if not re.search(r'(?<![\w-])' + re.escape(option) + tail, text):
            missing.append(option)
    return missing


def help_problems(program, text):
    proc = run([program, '--help'], env=program_env())
    out = proc.stdout.decode(errors='replace')
    if proc.returncode != 0 or not out.strip():
        return ['%s --help failed (status %d):\n%s'
                % (program, proc.returncode, proc.stderr.decode(errors='replace'))]
    options = listed_options(out)
    if '--help' not in options:
        return ['%s --help lists no --help; its output:\n%s' % (program, out)]
    missing = missing_options(options, text)
    return ['the page does not name %s, which --help lists' % o for o in missing]


def usage_problems(program, text):
    proc = run([program], env=program_env())
    out = proc.stdout.decode(errors='replace').strip()
    if proc.returncode != 1 or not out.startswith('Usage: '):
        return ['%s without arguments gave status %d and no usage line:\n%s'
                % (program, proc.returncode, out)]
    names = re.findall(r'\[([A-Z_]+)\]', out)
    if not names:
        return ['the usage line names no arguments: ' + out]
    problems = ['the page does not name the argument %s' % n
                for n in names if not re.search(r'\b%s\b' % n, text)]
    flat = ' '.join(text.split())
    if ' '.join(out.split()) not in flat:
        problems.append('the page does not show the usage line: ' + out)
    return problems


def self_checks(tap, tmp):
    """The checks themselves must be able to fail."""
    bad = os.path.join(tmp, 'bad.1')
    with open(bad, 'w', encoding='utf-8') as f:
        f.write('.TH BAD 1\n.SH NAME\nbad \\- a page\n.XY undefined\n')
    found = render_warnings(bad)
    tap.result('groff and man both report an undefined macro',
               [] if len(found) == 2 and all("'XY'" in f for f in found)
               else ['reported: %r' % found])

    good = os.path.join(tmp, 'good.1')
    with open(good, 'w', encoding='utf-8') as f:
        f.write('.TH GOOD 1\n.SH NAME\ngood \\- a page\n.SH OPTIONS\n'
                '.TP\n.BI \\-\\-arg= NAME\nSet it.\n.TP\n.B \\-\\-list\n'
                'List a plug-in\'s procedures (see vesk-3.0).\n')
    help_text = ('  -h, --help       Show help\n  --arg=NAME   Set\n'
                 '  --list-all   List all\n  --list  Lists a plug-in\n')
    options = listed_options(help_text)
    missing = missing_options(options, plain_text(good))
    problems = []
    if options != ['--arg=', '--help', '--list', '--list-all', '-h']:
        problems.append('options read from the help text: %r' % options)
    if missing != ['--help', '--list-all', '-h']:
        problems.append('options found missing: %r' % missing)
    tap.result('the option check finds exactly the options a page lacks',
               problems)


def main(argv):
    if '--' in argv:
        split = argv.index('--')
        pages, programs = argv[:split], argv[split + 1:]
    else:
        pages, programs = argv, []
    if not pages:
        print('Usage: test_man_pages.py PAGE... [-- PROGRAM...]', file=sys.stderr)
        return 2
    for tool in ('groff', 'man'):
        if shutil.which(tool) is None:
            Tap.skip_all('%s is not installed (Debian packages groff, man-db)'
                         % tool)

    by_name = {os.path.basename(p): p for p in programs}
    tap = Tap()
    with tempfile.TemporaryDirectory() as tmp:
        self_checks(tap, tmp)

    for page in pages:
        name = os.path.basename(page)
        if name not in PAGES:
            tap.result('%s: known to the test' % name,
                       ['no program is known for this page; add it to PAGES'])
            continue
        program_name, _, mode, sections = PAGES[name]
        tap.result('%s: renders without warnings' % name, render_warnings(page))
        tap.result('%s: sections' % name,
                   structure_problems(page, name, sections))
        if mode is None:
            continue

        program = by_name.get(program_name)
        check = '%s: names every %s of %s' % (
            name, 'option' if mode == 'help' else 'argument', program_name)
        if program is None:
            tap.result(check, [], skip='%s is not built' % program_name)
            continue
        text = plain_text(page)
        tap.result(check, help_problems(program, text) if mode == 'help'
                   else usage_problems(program, text))

    tap.finish()


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
