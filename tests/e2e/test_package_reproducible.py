"""Two builds of one tree give the same Debian package, byte for byte: the tree is cloned
into two folders of different names and depths, the second with another umask, another time
zone and other file times, each built (the build type left to its default, as for the
package) and packed by cpack with SOURCE_DATE_EPOCH unset. Every time in the package is the
commit's. Where the packages differ, the message names the archive members and the files in
them that do, and how."""

import hashlib
import io
import os
import shutil
import struct
import subprocess
import tarfile
import tempfile

from harness import check, main

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# A time no checkout has: the second tree's files all carry it.
OLD_FILE_TIME = 1_000_000_000


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, **kw)


def git(*args):
    r = run(["git", "-C", ROOT, *args])
    check(r.returncode == 0, f"git {' '.join(args)}: {r.stderr}")
    return r.stdout


def copy_tree(dest, file_time=None, private=False):
    """The commit, cloned, with the working tree's changes on top of it (files changed, added
    and not ignored, removed), so that what is built is the tree as it stands. file_time sets
    the times of all its files; private takes away what group and others may do, as a
    checkout under umask 077 has it."""
    r = run(["git", "clone", "--quiet", ROOT, dest])
    check(r.returncode == 0, f"git clone: {r.stderr}")
    for name in git("ls-files", "-z", "--cached", "--others", "--exclude-standard").split("\0"):
        if not name:
            continue
        source, target = os.path.join(ROOT, name), os.path.join(dest, name)
        if os.path.lexists(source):
            os.makedirs(os.path.dirname(target), exist_ok=True)
            if os.path.lexists(target):
                os.remove(target)
            shutil.copy(source, target, follow_symlinks=False)
        elif os.path.lexists(target):
            os.remove(target)
    for dirpath, dirnames, filenames in os.walk(dest):
        dirnames[:] = [d for d in dirnames if d != ".git"]
        for n in filenames + dirnames:
            path = os.path.join(dirpath, n)
            if os.path.islink(path):
                continue
            if private:
                os.chmod(path, os.stat(path).st_mode & 0o700)
            if file_time is not None:
                os.utime(path, (file_time, file_time))


def build_package(tree, umask, tz):
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    env["TZ"] = tz

    def with_umask():
        os.umask(umask)

    build = os.path.join(tree, "build")
    steps = [
        ["cmake", "-S", tree, "-B", build, "-G", "Ninja", "-DOVISTO_TESTS=OFF", "-DOVISTO_BENCH=OFF"],
        # Below the other suites, whose windows and servers must stay responsive meanwhile.
        ["nice", "-n", "10", "ninja", "-C", build, "ovisto", "ovisto_package_files"],
        ["cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", os.path.join(build, "out")],
    ]
    for argv in steps:
        r = run(argv, env=env, cwd=tree, preexec_fn=with_umask)
        check(r.returncode == 0, f"{' '.join(argv)} failed:\n{r.stdout[-3000:]}{r.stderr[-3000:]}")
    out = os.path.join(build, "out")
    debs = [f for f in os.listdir(out) if f.endswith(".deb")]
    check(len(debs) == 1, f"packages made in {out}: {debs}")
    with open(os.path.join(out, debs[0]), "rb") as f:
        return f.read()


def ar_members(data):
    """(name, mtime, header, body) of each member of an ar archive, in order."""
    check(data.startswith(b"!<arch>\n"), "the package is no ar archive")
    members, at = [], 8
    while at < len(data):
        header = data[at:at + 60]
        name, mtime, size = header[:16].decode().strip(), int(header[16:28]), int(header[48:58])
        members.append((name.rstrip("/"), mtime, header, data[at + 60:at + 60 + size]))
        at += 60 + size + size % 2
    return members


def elf_sections(data):
    """Name and bytes of each section of a 64-bit little-endian ELF file."""
    shoff, = struct.unpack_from("<Q", data, 0x28)
    entsize, count, names_index = struct.unpack_from("<HHH", data, 0x3A)
    headers = [struct.unpack_from("<II16xQQ", data, shoff + i * entsize) for i in range(count)]
    names_at = headers[names_index][2]

    def name(at):
        return data[names_at + at:data.index(b"\0", names_at + at)].decode()

    return {name(n): b"" if kind == 8 else data[offset:offset + size] for n, kind, offset, size in headers}


def tar_entries(body):
    """Each entry of a (compressed) tar archive: its name and everything tar keeps of it; of a
    program, also what each of its sections holds."""
    entries = []
    with tarfile.open(fileobj=io.BytesIO(body)) as tar:
        for info in tar:
            content = tar.extractfile(info).read() if info.isfile() else b""
            entry = {
                "type": info.type, "mode": oct(info.mode), "owner": (info.uid, info.gid, info.uname, info.gname),
                "time": info.mtime, "size": info.size, "link": info.linkname,
                "content": hashlib.sha256(content).hexdigest(),
            }
            if content.startswith(b"\x7fELF\x02\x01"):
                entry["sections"] = {k: hashlib.sha256(v).hexdigest() for k, v in elf_sections(content).items()}
            entries.append((info.name, entry))
    return entries


def entry_differences(a, b):
    found = []
    for key in a:
        if a[key] == b[key]:
            continue
        if key == "sections":
            found.append("sections " + ", ".join(sorted(k for k in a[key].keys() | b[key].keys()
                                                       if a[key].get(k) != b[key].get(k))))
        else:
            found.append(f"{key} {a[key]} against {b[key]}")
    return ", ".join(found)


def differences(one, two):
    """What tells the two packages apart, member by member and file by file."""
    found = []
    members_one, members_two = ar_members(one), ar_members(two)
    if [m[0] for m in members_one] != [m[0] for m in members_two]:
        return [f"ar members {[m[0] for m in members_one]} against {[m[0] for m in members_two]}"]
    for (name, _t, header_one, body_one), (_n, _t2, header_two, body_two) in zip(members_one, members_two):
        if header_one != header_two:
            found.append(f"{name}: ar header {header_one!r} against {header_two!r}")
        if body_one == body_two:
            continue
        if not name.endswith((".gz", ".xz", ".zst", ".bz2", ".tar")):
            found.append(f"{name}: {body_one!r} against {body_two!r}")
            continue
        entries_one, entries_two = tar_entries(body_one), tar_entries(body_two)
        if [e[0] for e in entries_one] != [e[0] for e in entries_two]:
            found.append(f"{name}: files or their order differ: {[e[0] for e in entries_one]} "
                         f"against {[e[0] for e in entries_two]}")
            continue
        inner = [f"{name}: {path}: {entry_differences(a, b)}"
                 for (path, a), (_p, b) in zip(entries_one, entries_two) if a != b]
        # The same files, differently compressed: a time or a name in the compressor's header.
        found += inner or [f"{name}: the same files, compressed to other bytes"]
    return found


def test():
    expected_time = int(git("log", "-1", "--format=%ct").strip())
    scratch = tempfile.mkdtemp(prefix="ovisto-reproducible-")
    try:
        one = os.path.join(scratch, "one", "a-folder-of-another-length", "ovisto")
        two = os.path.join(scratch, "2", "ovisto")
        copy_tree(one)
        copy_tree(two, file_time=OLD_FILE_TIME, private=True)
        first = build_package(one, 0o022, "UTC")
        second = build_package(two, 0o077, "Pacific/Kiritimati")
        if first != second:
            check(False, "two builds of one tree gave different packages:\n" + "\n".join(differences(first, second)))
        # Not the same by chance of two builds in one second: the times are the commit's.
        for name, mtime, _header, body in ar_members(first):
            check(mtime == expected_time, f"{name} dated {mtime}, the commit {expected_time}")
            if name != "debian-binary":
                for path, entry in tar_entries(body):
                    check(entry["time"] == expected_time, f"{name}: {path} dated {entry['time']}, "
                                                          f"the commit {expected_time}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


main(test)
