// Archives made for the tests by Python's zipfile and tarfile (/usr/bin/python3), member by
// member, hostile ones included: names that climb out, absolute names, links leaving the folder,
// special files, setuid bits, sizes that lie.
#pragma once

#include <filesystem>
#include <string>

#include "support/action_test.hpp"
#include "util/json.hpp"

namespace pavix::testing {

// Members: records {"name", "type": file|dir|symlink|hardlink|fifo|chr, "data", "target",
// "mode", "uid", "declared_size" (a tar header's size, with no data behind it),
// "stated_size" (the size a zip's headers state for the data), "bad_crc" (a zip's CRC-32 of
// the data, spoilt)}. `kind`: zip, tar, tar.gz,
// tar.bz2, tar.xz.
inline void make_archive(const std::filesystem::path& path, const std::string& kind,
                         const Json& members) {
  static const char* kMaker = R"PY(
import io, json, os, struct, sys, tarfile, zipfile, stat
path, kind, members = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
os.makedirs(os.path.dirname(path), exist_ok=True)
if kind == "zip":
    z = zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED)
    for m in members:
        t = m.get("type", "file")
        info = zipfile.ZipInfo(m["name"], (2024, 1, 15, 12, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        mode = m.get("mode", 0o644)
        if t == "symlink":
            info.external_attr = (stat.S_IFLNK | 0o777) << 16
            z.writestr(info, m["target"])
        elif t == "dir":
            info.external_attr = ((stat.S_IFDIR | 0o755) << 16) | 0x10
            z.writestr(info, b"")
        else:
            info.external_attr = (stat.S_IFREG | mode) << 16
            z.writestr(info, m.get("data", "").encode() * m.get("repeat", 1))
    z.close()
    # A size that lies, written into both the local header and the central directory.
    raw = bytearray(open(path, "rb").read())
    for number, m in enumerate(members):
        local = raw.find(b"PK\x03\x04")
        for _ in range(number):
            local = raw.find(b"PK\x03\x04", local + 4)
        central = raw.find(b"PK\x01\x02")
        for _ in range(number):
            central = raw.find(b"PK\x01\x02", central + 4)
        if "stated_size" in m:
            raw[local + 22:local + 26] = struct.pack("<I", m["stated_size"])
            raw[central + 24:central + 28] = struct.pack("<I", m["stated_size"])
        if m.get("bad_crc"):
            raw[local + 14] ^= 0x01
            raw[central + 16] ^= 0x01
    open(path, "wb").write(bytes(raw))
else:
    import bz2, gzip, lzma
    buffer = io.BytesIO()
    t = tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT)
    lying = None
    for m in members:
        info = tarfile.TarInfo(m["name"])
        info.mtime = 1705320000
        info.mode = m.get("mode", 0o644)
        info.uid = m.get("uid", 0)
        kind_of = m.get("type", "file")
        data = m.get("data", "").encode() * m.get("repeat", 1)
        info.type = {"file": tarfile.REGTYPE, "dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE,
                     "hardlink": tarfile.LNKTYPE, "fifo": tarfile.FIFOTYPE,
                     "chr": tarfile.CHRTYPE}[kind_of]
        if "target" in m:
            info.linkname = m["target"]
        if "declared_size" in m:
            info.size = m["declared_size"]
            buffer.write(info.tobuf(tarfile.PAX_FORMAT, "utf-8", "surrogateescape"))
            buffer.write(b"\0" * 4096)
            lying = True
            continue
        info.size = len(data) if kind_of == "file" else 0
        t.addfile(info, io.BytesIO(data) if kind_of == "file" else None)
    if not lying:
        t.close()
    raw = buffer.getvalue()
    if kind == "tar":
        open(path, "wb").write(raw)
    else:
        compress = {"tar.gz": gzip.compress, "tar.bz2": bz2.compress, "tar.xz": lzma.compress}[kind]
        open(path, "wb").write(compress(raw))
)PY";
  run_python(kMaker, {path.string(), kind, members.dump()});
}

}  // namespace pavix::testing
