/*
 * Parses a RIFF/WAVE file held in memory. It checks the header and that the RIFF size matches the
 * file length, then walks the chunks. It takes format fields from a "fmt " chunk and 16-bit
 * little-endian samples from a "data" chunk. A later chunk of either kind overwrites an earlier
 * one. Without both, or with any size mismatch, the result is nullopt.
 */
#include "Support/WaveFile.h"

#include <QFile>
#include <QtEndian>

std::optional<WaveFile> readWaveFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
    auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE" ||
        u32(4) != quint32(bytes.size() - 8))
        return std::nullopt;
    WaveFile wave;
    bool haveFormat = false;
    bool haveData = false;
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = u32(at + 4);
        const qsizetype body = at + 8;
        // A chunk that claims more bytes than remain rejects the whole file.
        if (body + qsizetype(size) > bytes.size())
            return std::nullopt;
        if (id == "fmt " && size >= 16) {
            wave.formatTag = u16(body);
            wave.channels = u16(body + 2);
            wave.sampleRate = int(u32(body + 4));
            wave.bitsPerSample = u16(body + 14);
            haveFormat = true;
        } else if (id == "data") {
            // size / 2 samples are read whatever bitsPerSample says; an odd last byte is dropped.
            wave.samples.resize(size / 2);
            for (quint32 i = 0; i < size / 2; ++i)
                wave.samples[i] = qint16(u16(body + 2 * i));
            haveData = true;
        }
        // Chunks are padded to even length: a 3-byte chunk at 12 moves the walk to 12 + 8 + 3 + 1
        // = 24.
        at = body + size + (size & 1);
    }
    if (!haveFormat || !haveData)
        return std::nullopt;
    return wave;
}
