"""The pieces both seed scripts build from: MRIM fields and packets as they go on the wire, and the
writing of one seed file under fuzz/corpus/<target>/."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def ul(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def lps(s):
    b = s.encode('cp1251') if isinstance(s, str) else s
    return ul(len(b)) + b


def packet(msg_type, payload=b'', seq=0, version=0x0001000D, data_length=None):
    """A header (magic, version, seq, type, length, sender 0.0.0.0:0, 16 reserved bytes), then the
    payload. `data_length` is what the header claims, for hostile lengths."""
    length = len(payload) if data_length is None else data_length
    return ul(0xDEADBEEF) + ul(version) + ul(seq) + ul(msg_type) + ul(length) + bytes(8) + bytes(16) + payload


def write(target, name, data):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)
