#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/: real MRIM packets as a server sends them, a few with
hostile lengths and counts, and redirector answers. Run again after changing it; the files are committed."""
from seed_packets import lps, packet, ul, write

HELLO_ACK, LOGIN_ACK, LOGIN_REJ, MESSAGE_ACK = 0x1002, 0x1004, 0x1005, 0x1009
USER_STATUS, MESSAGE_STATUS, LOGOUT, CONNECTION_PARAMS = 0x100F, 0x1012, 0x1013, 0x1014
USER_INFO, ADD_CONTACT_ACK, MODIFY_CONTACT_ACK = 0x1015, 0x101A, 0x101C
ANKETA_INFO, MAILBOX_STATUS, CONTACT_LIST2, NEW_MAIL = 0x1028, 0x1033, 0x1037, 0x1048
OFFLINE_MESSAGE_ACK, AUTHORIZE_ACK = 0x101D, 0x1021

# Stored messages as servers hand them over: 8 bytes of UIDL, then an LPS with a mail-like text.
stored = {
    'example': (b'From: bob@mail.ru\r\nDate: Tue, 22 Dec 2026 07:37:24 GMT\r\nX-MRIM-Flags: 00100000\r\n'
                b'Content-Type: text/plain; charset=UTF-16LE\r\nContent-Transfer-Encoding: base64\r\n\r\n'
                b'HwQ+BDoEMAQgAEIENQQxBE8EIAA9BDUEIAAxBEsEOwQ+BA=='),
    'multipart': (b'From: Bob <bob@mail.ru>\r\nDate: Tue, 22 Dec 2026 10:37:24 +0300\r\nX-MRIM-Flags: 00000000\r\n'
                  b'Content-Type: multipart/alternative; boundary="b1"\r\n\r\n--b1\r\n'
                  b'Content-Type: text/html; charset=UTF-8\r\n\r\n<b>hi</b>\r\n--b1\r\n'
                  b'Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n'
                  b'0J/RgNC40LLQtdGC\r\n--b1--\r\n'),
    '8bit_utf8': ('From: a@mail.ru\r\nX-MRIM-Flags: 00000008\r\nContent-Type: text/plain; charset=UTF-8\r\n'
                  'Content-Transfer-Encoding: 8bit\r\n\r\nДобавь меня ☺').encode('utf-8'),
    'cp1251': ('From: a@mail.ru\r\nX-MRIM-Flags: 00000040\r\nContent-Type: text/plain; charset=windows-1251\r\n'
               '\r\nСистемное сообщение').encode('cp1251'),
    'no_body': b'From: a@mail.ru\r\nDate: someday\r\nX-MRIM-Flags: zz',
    'quoted_printable': (b'From: a@mail.ru\r\nDate: Tue, 22 Dec 26 07:37:24 GMT\r\n'
                         b'Content-Type: text/plain; charset=utf-8 (Unicode)\r\n'
                         b'Content-Transfer-Encoding: quoted-printable (qp)\r\n\r\n'
                         b'=D0=9F=D1=80=D0=B8=D0=B2=D0=B5=D1=82 =\r\n=d0=bc=d0=b8=d1=80  \r\n=ZZ =D'),
    'comments_three_digit_year': (b'Date: Wed, 22 Dec (comment) 099 07:37:24 GMT\r\n'
                                  b'Content-Type: multipart/mixed; boundary="(a)" (the (nested) boundary)\r\n\r\n'
                                  b'--(a)\r\nContent-Type: text/plain; charset="utf-8"(x\\)y\r\n\r\nok\r\n--(a)--\r\n'),
}

contact_list = (ul(0) + ul(2) + lps('us') + lps('uussuu')
                + ul(0) + lps('Друзья') + ul(0) + lps('Работа')
                + ul(0) + ul(0) + lps('friend@mail.ru') + lps('Друг') + ul(0) + ul(1)
                + ul(0x4) + ul(1) + lps('boss@mail.ru') + lps('Начальник') + ul(0) + ul(0x80000001)
                + ul(0x18) + ul(1) + lps('spam@mail.ru') + lps('') + ul(0) + ul(0))
anketa_fields = ['Username', 'Domain', 'Nickname', 'FirstName', 'LastName', 'Sex', 'Birthday', 'City_id',
                 'Location', 'Zodiac', 'BMonth', 'BDay', 'Country_id', 'Phone', 'mrim_status']
anketa = (ul(1) + ul(15) + ul(20) + ul(1234567890) + b''.join(lps(f) for f in anketa_fields)
          + b''.join(lps(v) for v in ['ivan', 'mail.ru', 'Ваня', 'Иван', 'Петров', '1', '1990-01-01', '25',
                                     'Москва', '3', '1', '1', '24', '', '1']))

packets = {
    'hello_ack': packet(HELLO_ACK, ul(30)),
    'hello_ack_empty': packet(HELLO_ACK),
    'login_ack': packet(LOGIN_ACK),
    'login_rej': packet(LOGIN_REJ, lps('Invalid login')),
    'logout': packet(LOGOUT, ul(0x10)),
    'connection_params': packet(CONNECTION_PARAMS, ul(60)),
    'message': packet(MESSAGE_ACK, ul(77) + ul(0) + lps('friend@mail.ru') + lps('Привет!') + lps(' ')),
    'message_norecv': packet(MESSAGE_ACK, ul(78) + ul(0x4) + lps('friend@mail.ru') + lps('hi') + lps('')),
    'typing': packet(MESSAGE_ACK, ul(79) + ul(0x400) + lps('friend@mail.ru') + lps(' ') + lps(' ')),
    'authorize_request': packet(MESSAGE_ACK, ul(80) + ul(0x8) + lps('new@mail.ru') + lps('Добавь меня') + lps('')),
    'system_message': packet(MESSAGE_ACK, ul(81) + ul(0x40) + lps('robot@mail.ru') + lps('Сервис') + lps('')),
    'offline_message': packet(MESSAGE_ACK, ul(82) + ul(0x1) + lps('friend@mail.ru') + lps('пока') + lps('')),
    'message_status': packet(MESSAGE_STATUS, ul(0), seq=3),
    'user_status': packet(USER_STATUS, ul(2) + lps('friend@mail.ru')),
    'add_contact_ack': packet(ADD_CONTACT_ACK, ul(0) + ul(20)),
    'modify_contact_ack': packet(MODIFY_CONTACT_ACK, ul(0)),
    'authorize_ack': packet(AUTHORIZE_ACK, lps('friend@mail.ru')),
    'contact_list': packet(CONTACT_LIST2, contact_list),
    'user_info': packet(USER_INFO, lps('MESSAGES.TOTAL') + lps('3') + lps('MESSAGES.UNREAD') + lps('1')
                        + lps('MRIM.NICKNAME') + lps('Я')),
    'anketa_info': packet(ANKETA_INFO, anketa),
    'mailbox_status': packet(MAILBOX_STATUS, ul(3)),
    'new_mail': packet(NEW_MAIL, lps('Отправитель <a@mail.ru>') + lps('Тема') + ul(10) + ul(20)),
    'unknown_type': packet(0x1099, b'\x01\x02\x03\x04'),
    'offline_message_ack': packet(OFFLINE_MESSAGE_ACK, ul(5) + ul(0) + lps(stored['example'])),
    # Hostile lengths and counts.
    'lps_ffffffff': packet(MESSAGE_ACK, ul(1) + ul(0) + ul(0xFFFFFFFF) + b'abc'),
    'group_count_huge': packet(CONTACT_LIST2, ul(0) + ul(0xFFFFFFFF) + lps('us') + lps('uussuu')),
    'anketa_count_huge': packet(ANKETA_INFO, ul(1) + ul(0x80000000) + ul(0) + ul(0) + lps('x')),
    'data_length_ffffffff': packet(USER_INFO, lps('k') + lps('v'), data_length=0xFFFFFFFF),
    'data_length_short': packet(MESSAGE_ACK, ul(5) + ul(0) + lps('a@b.c') + lps('long text'), data_length=14),
    'user_info_tail': packet(USER_INFO, lps('key') + b'\x01\x02'),
}

session = b''.join(packets[n] for n in ['hello_ack', 'login_ack', 'contact_list', 'mailbox_status', 'user_info',
                                        'message', 'typing', 'authorize_request', 'message_status',
                                        'connection_params', 'new_mail', 'logout'])


for target in ('fuzz_dispatch', 'fuzz_packet_stream'):
    for name, data in packets.items():
        write(target, name, data)
    write(target, 'session', session)
write('fuzz_packet_stream', 'half_header', packets['message'][:20])
write('fuzz_packet_stream', 'half_payload', packets['message'][:60])
# A stream that turns to zero bytes: its framing is lost at the first header without the magic.
write('fuzz_packet_stream', 'zero_magic', packets['message'] + bytes(44 * 20) + packets['message'])
# A ping period whose milliseconds wrap to 8 in 32 bits.
write('fuzz_dispatch', 'ping_period_wraps_small', packet(HELLO_ACK, ul(115964117)))

answers = {
    'valid': b'192.0.2.10:2041\n',
    'crlf': b'192.0.2.10:2041\r\n',
    'no_lf': b'192.0.2.10:2041',
    'empty_host': b':2041\n',
    'two_colons': b'a:b:5\n',
    'no_colon': b'hello\n',
    'port_wraps': b'192.0.2.10:70000\n',
    'hex_port': b'192.0.2.10:$7F9\n',
    'nul_inside': b'192.0.2.10:20\x0041\n',
    'signed': b'h: -12\n',
    'ends_in_colon': b'host:',
}
for name, data in answers.items():
    write('fuzz_redirector', name, data)

lines = {
    'valid': b'192.0.2.10:2041',
    'empty_host': b':2041',
    'two_colons': b'a:b:5',
    'port_wraps': b'192.0.2.10:70000',
    'crlf': b'192.0.2.10:2041\r',
    'no_colon': b'192.0.2.10',
    'empty': b'',
    'hex': b'h:$FFFF',
    'negative': b'h:-1',
    'too_big': b'h:99999999999',
    'cyrillic_host': 'сервер:2041'.encode('cp1251'),
}
for name, data in lines.items():
    write('fuzz_startup_line', name, data)

addresses = {
    'plain': b'user@example.com',
    'short_domain': b'a@b',
    'two_at': b'a@b@example.com',
    'no_at': b'nobody',
    'test_domain': b'user@host.test',
    'url_chars': b'us/er?x=1#f@ex%2F/../a.com',
    'cyrillic': 'вася@почта.рф'.encode('cp1251'),
}
for name, data in addresses.items():
    write('fuzz_avatar', name, data)

for number, (name, text) in enumerate(stored.items(), start=5):
    write('fuzz_offline_message', name, ul(number) + ul(0) + lps(text))
write('fuzz_offline_message', 'lps_ffffffff', ul(9) + ul(0) + ul(0xFFFFFFFF) + b'From: x')
write('fuzz_offline_message', 'uidl_short', b'\x01\x02\x03')

# Texts for the codec: well-formed ones in each encoding, and the ill-formed shapes it must repair.
texts = {
    'utf16_mixed': 'Привет 😀 你好 ά ✓'.encode('utf-16-le'),
    'utf16_lone_surrogates': b'a\x00\x3d\xd8b\x00\x00\xde\x3d\xd8',
    'utf16_odd': 'ok'.encode('utf-16-le') + b'\x41',
    'utf8_mixed': 'Готов поболтать 😀 你好 ґ ✓'.encode('utf-8'),
    'utf8_ill_formed': b'\xc0\xaf\xe0\x80\xaf\xed\xa0\x80\xf4\x90\x80\x80\xf0\x9f\x98',
    'cp1251_all': bytes(range(256)),
}
for name, data in texts.items():
    write('fuzz_text_codec', name, data)

# A 1.16 session: texts and names in UTF-16LE, typed statuses, the contact mask of 1.15 and later.
V116 = 0x00010010


def packet16(msg_type, payload=b''):
    return packet(msg_type, payload)[:4] + ul(V116) + packet(msg_type, payload)[8:]


def lps16(s):
    return lps(s.encode('utf-16-le'))


v116 = {
    'message': packet16(MESSAGE_ACK, ul(7) + ul(0) + lps('bob@mail.ru') + lps16('Привет 😀 你好') + lps(' ')),
    'authorize_request': packet16(MESSAGE_ACK, ul(8) + ul(8) + lps('bob@mail.ru') + lps16('Добавь меня ✓') + lps('')),
    'lone_surrogate': packet16(MESSAGE_ACK, ul(9) + ul(4) + lps('b@m.ru') + lps(b'a\x00\x3d\xd8z') + lps('')),
    'user_status': packet16(USER_STATUS, ul(4) + lps('STATUS_DND') + lps16('Не беспокоить') + lps16('До 18:00')
                            + lps('bob@mail.ru') + ul(3) + lps('client="x"')),
    'user_status_cut': packet16(USER_STATUS, ul(4) + lps('status_chat') + lps16('Готов')),
    'contact_list': packet16(CONTACT_LIST2, ul(0) + ul(1) + lps('us') + lps('uussuussssus')
                             + ul(0) + lps16('Друзья 😀')
                             + ul(0) + ul(0) + lps('ann@mail.ru') + lps16('Аня') + ul(0) + ul(4) + lps('')
                             + lps('STATUS_DND') + lps16('Занята') + lps16('😀') + ul(3) + lps('agent')
                             + ul(0) + ul(0) + lps('cut@mail.ru') + lps16('Cut') + ul(0) + ul(1) + lps('')),
    'user_info': packet16(USER_INFO, lps('MRIM.NICKNAME') + lps16('Алиса 😀') + lps('MESSAGES.TOTAL') + lps('3')),
}
for name, data in v116.items():
    write('fuzz_dispatch_v116', name, data)
write('fuzz_dispatch_v116', 'session', b''.join(v116.values()))
