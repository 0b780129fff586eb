#pragma once
// A small ZIP writer and reader (PKWARE APPNOTE 6.3, the subset every unzip reads): entries stored
// or deflated with zlib, UTF-8 names (general-purpose flag bit 11), no encryption, no ZIP64 (an
// entry or archive over 4 GiB − 1 is refused with an error, never written wrong), no data
// descriptors: the writer goes back to fill each local header once the entry's CRC-32 and sizes are
// known, so its device must be seekable (a file).
//
// Output is a function of the entries alone: every entry carries the same given modification time
// (DOS date and time, two-second steps, local fields taken from the given date and time as written),
// no extra fields, no comment.
//
// The reader serves our validator and the tests: it reads the central directory, refuses names
// twice over, and checks each entry's CRC-32 as it inflates it. It trusts nothing in the archive:
// offsets and sizes are bounded by the file's size before anything is read or allocated.

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace trovane {

class ZipError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class ZipWriter
{
public:
    enum class Method { stored, deflated };

    // Writes into `device` (open for writing, seekable, positioned at 0); does not own it.
    // `modified` is the time every entry carries.
    ZipWriter(QIODevice* device, const QDateTime& modified);

    // Adds one entry holding `bytes`. Throws ZipError on a duplicate name, an empty name, or a
    // write that fails.
    void add(const QString& name, const QByteArray& bytes, Method method = Method::deflated);
    // Adds one entry from a file, read in chunks (never whole in memory), and returns the SHA-256
    // (lower-case hex) of the bytes it stored. Throws ZipError when the file cannot be read to its
    // end or is too large.
    QString addFile(const QString& name, const QString& path, Method method);
    // Writes the central directory. Nothing may be added afterwards.
    void finish();

    qint64 entryCount() const { return m_entries.size(); }

private:
    struct Entry
    {
        QByteArray name;
        std::uint16_t method = 0;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
    };
    void begin(const QString& name, Method method);
    void feed(const char* data, qint64 length, bool last);
    void end();
    void write(const QByteArray& bytes);
    QByteArray localHeader(const Entry& entry) const;

    QIODevice* m_device;
    std::uint16_t m_dosTime = 0;
    std::uint16_t m_dosDate = 0;
    QList<Entry> m_entries;
    struct Stream;
    Stream* m_stream = nullptr;
    bool m_finished = false;

public:
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;
};

// What the reader found in an archive.
struct ZipEntry
{
    QString name;
    std::uint64_t size = 0;       // uncompressed bytes
    std::uint64_t compressed = 0; // bytes in the archive
    std::uint16_t method = 0;     // 0 stored, 8 deflated
};

class ZipReader
{
public:
    // Reads the central directory of `bytes`. Throws ZipError when it is not a ZIP archive, is cut
    // short, or names an entry twice.
    explicit ZipReader(QByteArray bytes);

    const QList<ZipEntry>& entries() const { return m_entries; }
    bool contains(const QString& name) const;
    // The entry's contents, inflated and checked against its CRC-32. Throws ZipError when the
    // entry is missing, damaged, encrypted or of a method other than stored and deflated.
    QByteArray read(const QString& name) const;

private:
    struct Located
    {
        ZipEntry entry;
        std::uint32_t crc = 0;
        std::uint64_t localOffset = 0;
        std::uint16_t flags = 0;
    };
    QByteArray m_bytes;
    QList<ZipEntry> m_entries;
    QList<Located> m_located;
};

} // namespace trovane
