"""Independent reader of ".info" side files, written from their field list.

Parses the file, packs the parsed fields again with struct and checks that
this gives the file's bytes back; prints the fields as JSON.
"""
import json
import struct
import sys


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.out = bytearray()

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise ValueError("truncated at %d" % self.pos)
        values = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        self.out += struct.pack(fmt, *values)
        return values[0] if len(values) == 1 else values

    def i32(self):
        return self.take("<i")

    def i64(self):
        return self.take("<q")

    def f64(self):
        return self.take("<d")

    def string(self):
        n = self.take("<B")
        if n == 0xFF:
            n = self.take("<H")
            if n == 0xFFFF:
                n = self.take("<I")
        raw = self.data[self.pos:self.pos + n]
        if len(raw) != n:
            raise ValueError("truncated string")
        self.pos += n
        self.out += raw
        return raw.decode("cp1252")

    def stamp(self):
        version, valid, n = self.i32(), self.i32(), self.i32()
        raw = self.take("<%dB" % n) if n else ()
        raw = list(raw) if isinstance(raw, tuple) else [raw]
        return {"version": version, "valid": valid, "bytes": raw if n else []}


def settings(r):
    s = {"version": r.i32(), "name": r.string(), "dataType": r.i32(), "int2": r.i32()}
    cal_version, cal_count = r.i32(), r.i32()
    if cal_count != 0:
        raise ValueError("calibration records are not read here")
    s["calibrations"] = cal_count
    s["ints"] = [r.i32(), r.i32()]
    s["f1"] = r.f64()
    s["i3"] = r.i32()
    s["f2"] = r.f64()
    s["i4"] = r.i32()
    s["strings"] = [r.string(), r.string()]
    s["elements"] = [r.f64() for _ in range(10)]
    if s["version"] >= 2:
        s["strings2"] = [r.string(), r.string()]
    if s["version"] >= 3:
        s["strings3"] = [r.string(), r.string(), r.string()]
    if s["version"] >= 4:
        s["v4"] = r.i32()
    if s["version"] >= 5:
        s["v5"] = [r.i32(), r.f64(), r.f64(), r.f64(), r.i32(), r.f64(), r.f64(), r.f64()]
    return s


def main(path):
    data = open(path, "rb").read()
    r = Reader(data)
    info = {"type": r.i32()}
    version = r.i32()
    info["acquired"] = {"version": version, "name": r.string(), "time": r.i64(), "offset": r.i64()}
    if version >= 2:
        info["acquired"]["byteOrder"] = r.i32()
    if 200 <= info["type"] <= 240:
        p = {"version": r.i32(), "start": r.i64(), "direction": r.i32(), "settings": settings(r),
             "values": [r.f64(), r.f64(), r.f64()]}
        n = r.i32()
        p["index"] = [r.i32() for _ in range(max(n, 0))]
        stats = {"version": r.i32(), "channels": []}
        for _ in range(r.i32()):
            ch = {"version": r.i32()}
            m = r.i32()
            ch["bins"] = [r.i32() for _ in range(max(m, 0))]
            ch["count"], ch["min"], ch["max"] = r.i32(), r.i32(), r.i32()
            stats["channels"].append(ch)
        p["statistics"] = stats
        info["pass"] = p
    if info["type"] in (230, 231, 234):
        info["hrpt"] = {"version": r.i32(), "first": r.stamp(), "last": r.stamp(), "day": r.i32(),
                        "night": r.i32()}
    if info["type"] == 210:
        a = {"version": r.i32(), "spacecraft": r.take("<B"), "apid": r.take("<H"), "first": r.stamp(),
             "last": r.stamp()}
        if a["version"] >= 3:
            a["header"] = r.i32()
        info["ahrpt"] = a
    if info["type"] == 220:
        info["dmsp"] = {"version": r.i32(), "part": r.i32(), "channel": r.i32(), "bits": r.i32(),
                        "day": r.i32(), "night": r.i32(), "start": r.f64(), "end": r.f64()}
    if info["type"] == 240:
        info["xband"] = {"version": r.i32(), "fileType": r.i32(), "part": r.i32(), "parts": r.i32(),
                         "extra": r.take("<B")}
    info["consumed"] = r.pos
    info["size"] = len(data)
    info["repacked"] = bytes(r.out) == data
    json.dump(info, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
