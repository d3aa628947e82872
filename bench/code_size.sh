#!/usr/bin/env bash
# What the code of tovek_install.exe holds: its .text by our folder and by library, then the
# biggest library members with the reference that brought each in, and the biggest of our
# objects. The exe of BUILD (a Windows build, built) is linked once more, exactly as its build
# links it but into a temporary folder and with a link map; the build tree is left as it was.
#   bench/code_size.sh [BUILD] [TOP]    (BUILD defaults to build/windows, TOP to 25)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(cd "${1:-build/windows}" && pwd)
top=${2:-25}
link_dir=$build/app
link_txt=$link_dir/CMakeFiles/tovek_install.dir/link.txt
[ -f "$build/bin/tovek_install.exe" ] && [ -f "$link_txt" ] ||
  { echo "no built tovek_install in $build: build it first" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The link line itself (the lines before it only re-make objects.a, which the build left), with
# the output moved to the temporary folder, a map asked for, and no import library written.
link=$(grep -- ' -o ../bin/tovek_install.exe' "$link_txt")
link=${link/ -o ..\/bin\/tovek_install.exe/ -o $tmp/tovek_install.exe -Wl,-Map=$tmp/map}
link=${link/ -Wl,--out-implib,libtovek_install.dll.a/}
(cd "$link_dir" && eval "$link")

# Each of our sources by its file name (they are unique), for the folder an object comes from.
git -C "$root" ls-files '*.cpp' '*.c' '*.rc' >"$tmp/sources"
shipped_text=$(x86_64-w64-mingw32-objdump -h "$build/bin/tovek_install.exe" |
  awk '$2 == ".text" { print $3 }')

python3 - "$tmp/map" "$tmp/sources" "$shipped_text" "$top" <<'EOF'
import collections, os, re, sys

map_path, sources_path, shipped_text, top = sys.argv[1], sys.argv[2], int(sys.argv[3], 16), int(sys.argv[4])
folder_of = {os.path.basename(p): p.split('/')[0] for p in open(sources_path).read().split()}

# Input sections of the map: " .name  0xaddress  0xsize  file", the name alone on its line
# when it is long, the rest on the next; an output section starts in the first column.
pieces = []  # (output section, size, file)
pulled = {}  # archive member -> "file (symbol)" that brought it in
output = None
name_only = False
lines = open(map_path).read().split('\n')
i = 0
while i < len(lines) and not lines[i].startswith('Archive member included'):
    i += 1
i += 1
while i < len(lines) and not lines[i].startswith(('Discarded', 'Memory', 'Allocating')):
    if lines[i] and not lines[i].startswith(' ') and i + 1 < len(lines):
        pulled[lines[i].strip()] = lines[i + 1].strip()
        i += 1
    i += 1
full = re.compile(r'^ \S+\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(.+)$')
rest = re.compile(r'^\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$')
for line in lines[i:]:
    m = re.match(r'^(\.\S+)', line)
    if m:
        output, name_only = m.group(1), False
        continue
    if output is None:
        continue
    m = full.match(line) or (rest.match(line) if name_only else None)
    name_only = bool(re.match(r'^ \.\S+$', line))
    if m:
        pieces.append((output, int(m.group(1), 16), m.group(2)))

def short(path):
    return re.sub(r'^.*/', '', path)

def group(path):
    """Our folder, or the library, that a piece of the link comes from."""
    if not path.startswith('/'):  # an archive or object of the build tree: ours
        member = re.search(r'\(([^)]*)\)$', path)
        obj = member.group(1) if member else os.path.basename(path)
        source = re.sub(r'\.(obj|o|res)$', '', obj)
        return folder_of.get(source, path.split('/')[1] if path.startswith('../') else 'app') + '/'
    lib = short(re.sub(r'\(.*$', '', path))
    if lib == 'libstdc++.a':
        return 'libstdc++'
    if lib in ('libpthread.a', 'libwinpthread.a'):
        return 'winpthreads'
    if lib in ('libgcc.a', 'libgcc_eh.a'):
        return 'libgcc'
    if lib.startswith('crt'):
        return 'mingw CRT (start-up objects)'
    if lib in ('libmingwex.a', 'libmingw32.a', 'libmsvcrt.a'):
        return 'mingw CRT (' + lib.replace('.a', '') + ')'
    if lib == 'libssp.a':
        return 'libssp'
    return 'DLL import thunks'

code = collections.Counter()
unwind = collections.Counter()
by_member = collections.Counter()
for output, size, path in pieces:
    if output == '.text':
        code[group(path)] += size
        by_member[path] += size
    elif output in ('.pdata', '.xdata'):
        unwind[group(path)] += size
total = sum(code.values())

def table(title, keys):
    print(f'{title:<34} {"code kB":>8} {"share":>6} {"unwind kB":>10}')
    for k in keys:
        print(f'{k:<34} {code[k] / 1000:8.1f} {100 * code[k] / total:5.1f}% {unwind[k] / 1000:10.1f}')
    part = sum(code[k] for k in keys)
    print(f'{"sum":<34} {part / 1000:8.1f} {100 * part / total:5.1f}% '
          f'{sum(unwind[k] for k in keys) / 1000:10.1f}\n')

ours = sorted((k for k in code if k.endswith('/')), key=lambda k: -code[k])
libs = sorted((k for k in code if not k.endswith('/')), key=lambda k: -code[k])
print(f'.text of tovek_install.exe: {total / 1000:.1f} kB in the map, '
      f'{shipped_text / 1000:.1f} kB in the shipped exe (the rest is alignment)\n')
table('our folder', ours)
table('library', libs)

print(f'{"library member":<58} {"code kB":>8}  brought in by')
members = [(p, s) for p, s in by_member.most_common() if p.startswith('/')]
for path, size in members[:top]:
    who = re.sub(r'/\S*/', '', pulled.get(path, '(named on the link line)'))
    print(f'{short(path):<58} {size / 1000:8.1f}  {who}')
print()
print(f'{"our object":<58} {"code kB":>8}')
for path, size in [(p, s) for p, s in by_member.most_common() if not p.startswith('/')][:top]:
    print(f'{group(path) + short(path).split("(")[-1].rstrip(")"):<58} {size / 1000:8.1f}')
EOF
