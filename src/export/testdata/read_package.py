#!/usr/bin/env python3
"""Reads a ZIP package with Python's zipfile and walks its headers byte by byte.

Prints one JSON document: the archive comment, whether an end record of the
large-file (ZIP64) format is present, whether `unzip -t` finds no error, and per
entry in central-directory order its name, its content as text (UTF-8 entries
up to 2 MiB), the SHA-256 of the inflated content, the raw header fields of the
local and the central header, and what a raw inflate of its stored bytes gives.
With --contents, each entry also carries its whole inflated content in hex.
"""
import hashlib
import json
import struct
import subprocess
import sys
import zipfile
import zlib

LOCAL = struct.Struct("<IHHHHHIIIHH")
CENTRAL = struct.Struct("<IHHHHHHIIIHHHHHII")


def main(path, contents=False):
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
            start = info.header_offset + LOCAL.size + nlen + xlen
            stream = raw[start:start + info.compress_size]
            inflater = zlib.decompressobj(-zlib.MAX_WBITS)
            inflated = inflater.decompress(stream) + inflater.flush()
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
                # The stored bytes are one whole Deflate stream of exactly the
                # content; both headers give its CRC-32 and both sizes.
                "stream_inflates_to_content": inflated == data and inflater.eof and not inflater.unused_data,
                "crc_matches": crc == info.CRC == zlib.crc32(data),
                "sizes_match": (csize, usize) == (info.compress_size, info.file_size) == (len(stream), len(data)),
            })
            if contents:
                out["entries"][-1]["content_hex"] = data.hex()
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
    unzip = subprocess.run(["unzip", "-tq", path], capture_output=True)
    out["unzip_test_ok"] = unzip.returncode == 0
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1], "--contents" in sys.argv[2:])
