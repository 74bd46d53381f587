#!/usr/bin/env python3
"""Reads a ZIP package with Python's zipfile and walks its headers byte by byte.

Prints one JSON document: the archive comment, whether an end record of the
large-file (ZIP64) format is present, and per entry in central-directory order
its name, its content as text (UTF-8 entries up to 2 MiB), the SHA-256 of the
inflated content, and the raw header fields of the local and the central header.
"""
import hashlib
import json
import struct
import sys
import zipfile

LOCAL = struct.Struct("<IHHHHHIIIHH")
CENTRAL = struct.Struct("<IHHHHHHIIIHHHHHII")


def main(path):
    raw = open(path, "rb").read()
    out = {"entries": [], "zip64_end_record": b"PK\x06\x06" in raw}
    with zipfile.ZipFile(path) as z:
        out["comment"] = z.comment.decode("latin-1")
        out["testzip"] = z.testzip()
        for info in z.infolist():
            data = z.read(info)
            sig, ver, flags, method, time, date, crc, csize, usize, nlen, xlen = LOCAL.unpack_from(
                raw, info.header_offset)
            try:
                text = data.decode("utf-8") if len(data) <= (2 << 20) else None
            except UnicodeDecodeError:
                text = None
            out["entries"].append({
                "name": info.filename,
                "text": text,
                "is_dir": info.is_dir(),
                "sha256": hashlib.sha256(data).hexdigest(),
                "size": len(data),
                "create_system": info.create_system,
                "external_attr": info.external_attr,
                "central_extra_len": len(info.extra),
                "central_comment_len": len(info.comment),
                "local": {"signature": sig, "flags": flags, "method": method, "dostime": time,
                          "dosdate": date, "extra_len": xlen, "name_len": nlen},
            })
    # The end record must close the file: no archive comment, nothing after it.
    end = raw.rfind(b"PK\x05\x06")
    out["end_record_closes_file"] = end >= 0 and end + 22 == len(raw)
    out["central"] = []
    offset = struct.unpack_from("<I", raw, end + 16)[0]
    for _ in range(struct.unpack_from("<H", raw, end + 10)[0]):
        fields = CENTRAL.unpack_from(raw, offset)
        (sig, made, need, flags, method, time, date, crc, csize, usize, nlen, xlen, clen,
         disk, iattr, eattr, loff) = fields
        out["central"].append({"signature": sig, "flags": flags, "method": method, "dostime": time,
                               "dosdate": date, "extra_len": xlen, "comment_len": clen,
                               "external_attr": eattr, "made_by_os": made >> 8})
        offset += CENTRAL.size + nlen + xlen + clen
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
