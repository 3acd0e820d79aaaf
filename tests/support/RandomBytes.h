#pragma once

#include <QByteArray>
#include <QRandomGenerator>

// Reproducible binary content: the same size and seed give the same bytes.
inline QByteArray RandomBytes(int size, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray b(size, Qt::Uninitialized);
    for (char& c : b)
        c = static_cast<char>(gen.bounded(256));
    return b;
}
