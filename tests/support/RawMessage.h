/*
 * Builds a whole MIME message as bytes with CRLF line ends: fixed headers, then a plain or a
 * multipart body.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// A raw message as a laboratory's program would send it: the text lines, then
// each attachment in base64. Without attachments it is a plain text message.
inline QByteArray ComposeMessage(
    const QStringList& text, const QList<QPair<QString, QByteArray>>& attachments)
{
    QByteArray m = "From: Laborator <lab@ketra.test>\r\n"
                   "To: practice@ketra.test\r\n"
                   "Subject: Vysledky\r\n"
                   "Date: Tue, 15 Dec 2026 09:00:00 +0100\r\n"
                   "MIME-Version: 1.0\r\n";
    const QByteArray lines = text.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
    if (attachments.isEmpty())
        return m + "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + lines;
    // In a multipart message `lines` lands before the first boundary, in the preamble that MIME
    // readers skip; the text part they show is "Part text".
    m += "Content-Type: multipart/mixed; boundary=\"=_b\"\r\n\r\n" + lines;
    m += "--=_b\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\nPart text\r\n";
    for (const auto& [name, bytes] : attachments) {
        // The name goes in unescaped, so it must hold no quote or line break.
        m += "--=_b\r\nContent-Type: application/octet-stream; name=\"" + name.toUtf8()
            + "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n filename=\""
            + name.toUtf8() + "\"\r\n\r\n";
        const QByteArray b64 = bytes.toBase64();
        // 100 bytes become 136 base64 characters, so lines of 76 and 60; an empty attachment adds
        // none.
        for (qsizetype i = 0; i < b64.size(); i += 76)
            m += b64.mid(i, 76) + "\r\n";
    }
    return m + "--=_b--\r\n";
}
