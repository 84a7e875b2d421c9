#!/usr/bin/env python3
"""Writes the seed corpora of the local service's targets under fuzz/corpus/: client byte streams for
fuzz_service (mode byte, then chunks of [clock step][length, 2 bytes LE][bytes]) and requests for
fuzz_avatar_server. Run again after changing it; the files are committed."""
import struct

from seed_packets import lps, packet, ul, write

HELLO, LOGIN2, PING, MESSAGE, MESSAGE_RECV = 0x1001, 0x1038, 0x1006, 0x1008, 0x1011
MODIFY_CONTACT, AUTHORIZE, CHANGE_STATUS, DELETE_OFFLINE = 0x101B, 0x1020, 0x1022, 0x101E
ADD_CONTACT = 0x1019


def add_contact(flags, group, mail, nick='', text='', seq=5):
    return packet(ADD_CONTACT, ul(flags) + ul(group) + lps(mail) + lps(nick) + ul(0) + lps(text), seq)


def chunk(data, step=0):
    return bytes([step]) + struct.pack('<H', len(data)) + data


def login(mail, password='demo'):
    return packet(LOGIN2, lps(mail) + lps(password) + ul(1) + lps('onLine') + lps('fuzz'), 1)


def message(to, text, flags=0, seq=2):
    return packet(MESSAGE, ul(flags) + lps(to) + lps(text) + lps(' '), seq)


V116 = 0x00010010


def wide(text):
    return lps(text.encode('utf-16-le'))


def login116(mail, password='demo'):
    return packet(LOGIN2, lps(mail) + lps(password) + ul(4) + lps('STATUS_DND') + wide('Не беспокоить')
                  + wide('На работе: до 18:00 ☕') + ul(0) + lps('client="fuzz" version="1.0" build="1"') + lps('ru')
                  + lps('fuzz'), 1, V116)


def message116(to, text_bytes, flags=0, seq=2):
    return packet(MESSAGE, ul(flags) + lps(to) + lps(text_bytes) + lps(' '), seq, V116)


ONE_PER_READ, MAIL, SIGNED_IN, DEAF = 1, 2, 4, 8

service = {
    'chat': bytes([SIGNED_IN]) + chunk(message('bob@kestrix.test', 'Привет')) + chunk(message('bob@kestrix.test', ' ', 0x400))
    + chunk(message('carol@kestrix.test', 'later', 0, 3)) + chunk(packet(MESSAGE_RECV, lps('bob@kestrix.test') + ul(1))),
    'echo_flood': bytes([SIGNED_IN | DEAF]) + b''.join(chunk(message('echo@kestrix.test', 'e' * 3000, 0, i)) for i in range(8))
    + chunk(b'', 20),
    'status_burst': bytes([SIGNED_IN]) + b''.join(chunk(packet(CHANGE_STATUS, ul(2 if i % 2 else 1))) for i in range(8))
    + chunk(packet(CHANGE_STATUS, ul(0x80000003)), 10) + chunk(packet(CHANGE_STATUS, ul(0))),
    'wrong_login_pings': bytes([DEAF]) + chunk(packet(HELLO)) + chunk(login('alice@kestrix.test', 'wrong'))
    + b''.join(chunk(packet(PING), 100) for _ in range(5)),
    'bare_pings': bytes([0]) + chunk(packet(HELLO)) + b''.join(chunk(packet(PING), 100) for _ in range(6)),
    'one_per_read': bytes([ONE_PER_READ | SIGNED_IN]) + chunk(message('bob@kestrix.test', 'a') + message('bob@kestrix.test', 'b')
                                                              + message('bob@kestrix.test', 'c')[:20])
    + chunk(message('bob@kestrix.test', 'c')[20:]),
    'offline_mail': bytes([MAIL]) + chunk(packet(HELLO)) + chunk(login('carol@kestrix.test'))
    + chunk(packet(DELETE_OFFLINE, ul(1) + ul(0))) + chunk(message('alice@kestrix.test', 'kept', 0x8)),
    'contacts': bytes([SIGNED_IN]) + chunk(packet(MODIFY_CONTACT, ul(20) + ul(1) + ul(0) + lps('bob@kestrix.test') + lps('')))
    + chunk(packet(AUTHORIZE, lps('bob@kestrix.test'))) + chunk(message('bob@kestrix.test', 'add me', 0x8)),
    'add_contacts': bytes([SIGNED_IN]) + chunk(add_contact(2, 0, 'Коллеги')) + chunk(add_contact(0, 1, 'carol@kestrix.test', 'C', 'пустите'))
    + chunk(packet(MODIFY_CONTACT, ul(1) + ul(3) + ul(0) + lps('') + lps('') + lps(''), 6))
    + chunk(packet(ADD_CONTACT, ul(0) + ul(0) + lps('bob@kestrix.test'), 7)) + chunk(packet(CHANGE_STATUS, ul(0x80000001))),
    'receipts': bytes([SIGNED_IN | DEAF]) + chunk(message('bob@kestrix.test', 'r1')) + chunk(packet(MESSAGE_RECV, lps('bob@kestrix.test') + ul(7)))
    + chunk(packet(CHANGE_STATUS, b'\x01')) + chunk(b'', 200),
    'takeover': bytes([0]) + chunk(packet(HELLO)) + chunk(login('bob@kestrix.test')) + chunk(message('bob@kestrix.test', 'me')),
    # A 1.16 session: the typed login, messages in UTF-16LE (one with an emoji's surrogate pair), one whose
    # text is UTF-8 bytes, an odd-length one with a lone surrogate, and a typed status change.
    'login_v116': bytes([0]) + chunk(packet(HELLO, b'', 0, V116)) + chunk(login116('alice@kestrix.test'))
    + chunk(message116('bob@kestrix.test', 'Привет 😀 你好'.encode('utf-16-le')))
    + chunk(message116('bob@kestrix.test', 'utf-8: ✓ 😀'.encode('utf-8'), 0, 3))
    + chunk(message116('bob@kestrix.test', b'\x00\xd8a', 0, 4))
    + chunk(packet(CHANGE_STATUS, ul(4) + lps('status_chat') + wide('Готов поболтать') + wide('') + ul(0), 5, V116)),
    'partial': bytes([SIGNED_IN]) + chunk(message('bob@kestrix.test', 'cut')[:50]) + chunk(b'', 150),
}

avatar = {
    'get': b'GET /kestrix.t/alice/_mrimavatar HTTP/1.1\r\nHost: x\r\n\r\n',
    'head': b'HEAD /kestrix.t/alice/_mrimavatar HTTP/1.0\r\n\r\n',
    'percent': b'GET /kestrix%2Et/al%69ce/_mrimavatar?x=1 HTTP/1.1\r\n\r\n',
    'traversal': b'GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n\r\n',
    'post': b'POST /kestrix.t/alice/_mrimavatar HTTP/1.1\r\n\r\n',
    'bare_newlines': b'GET /kestrix.t/bob/_mrimavatar\n\n',
    'names': b'kestrix.t\x00alice',
}

for target, seeds in (('fuzz_service', service), ('fuzz_avatar_server', avatar)):
    for name, data in seeds.items():
        write(target, name, data)
