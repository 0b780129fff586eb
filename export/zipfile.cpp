// Layout written (all numbers little-endian):
//   per entry: local header (30 bytes + name), the data (stored or raw deflate);
//   then one central directory record per entry (46 bytes + name), then the end record (22 bytes).
// Version needed 2.0 (20), made by UNIX (3 << 8 | 20), flag bit 11 (UTF-8 names), no extra fields.

#include "zipfile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSet>

#include <zlib.h>

#include <cstring>
#include <limits>

namespace trovane {

namespace {

// Signatures of the local header, the central directory record and the end record, written least
// significant byte first by put32.
constexpr std::uint32_t localSignature = 0x04034b50;
constexpr std::uint32_t centralSignature = 0x02014b50;
constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::uint16_t utf8Flag = 1u << 11;
// The largest value a 32-bit field holds; sizes and offsets are checked against it before the
// std::uint32_t casts, so a too-large value throws instead of being truncated.
constexpr std::uint64_t limit32 = std::numeric_limits<std::uint32_t>::max();

// Little-endian: 20 is written as 0x14 then 0x00.
void put16(QByteArray& out, std::uint16_t v)
{
    out.append(char(v & 0xff));
    out.append(char(v >> 8));
}

void put32(QByteArray& out, std::uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.append(char((v >> shift) & 0xff));
}

// No bounds check here; every caller must first make sure that at + 2 (or at + 4 for get32) lies
// within the array.
std::uint16_t get16(const QByteArray& in, std::uint64_t at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(in.constData()) + at;
    return std::uint16_t(p[0] | (p[1] << 8));
}

std::uint32_t get32(const QByteArray& in, std::uint64_t at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(in.constData()) + at;
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

} // namespace

// The entry between begin() and end(); deflating is true only while z holds an initialised deflate
// state, so the destructor and end() know whether deflateEnd is still owed.
struct ZipWriter::Stream
{
    Entry entry;
    bool deflating = false;
    z_stream z{};
};

ZipWriter::ZipWriter(QIODevice* device, const QDateTime& modified) : m_device(device)
{
    const QDate date = modified.date();
    const QTime time = modified.time();
    // DOS dates start in 1980; an earlier or invalid time is written as 1980-01-01 00:00.
    if (date.isValid() && date.year() >= 1980 && date.year() <= 2107) {
        // Year offset from 1980 above bit 9 (seven bits, hence the 2107 bound), month in bits 5 to
        // 8, day in bits 0 to 4; the time halves seconds, so 13:45:59 packs as (13 << 11) | (45 <<
        // 5) | 29.
        m_dosDate = std::uint16_t(((date.year() - 1980) << 9) | (date.month() << 5) | date.day());
        m_dosTime = std::uint16_t((time.hour() << 11) | (time.minute() << 5) | (time.second() / 2));
    } else {
        // Year offset 0, month 1, day 1; m_dosTime keeps its initial 0.
        m_dosDate = std::uint16_t((0 << 9) | (1 << 5) | 1);
    }
}

ZipWriter::~ZipWriter()
{
    // An entry left open, for example by an exception between begin() and end(), still owns its
    // stream here.
    if (m_stream) {
        if (m_stream->deflating)
            deflateEnd(&m_stream->z);
        delete m_stream;
    }
}

void ZipWriter::write(const QByteArray& bytes)
{
    // A short write throws, so no caller goes on after partial output.
    if (m_device->write(bytes) != bytes.size())
        throw ZipError("the archive could not be written");
}

// The 30 fixed bytes plus the name, with no extra field; the sizes are cast to 32 bits, so callers
// check them against limit32 first.
QByteArray ZipWriter::localHeader(const Entry& entry) const
{
    QByteArray out;
    put32(out, localSignature);
    put16(out, 20);
    put16(out, utf8Flag);
    put16(out, entry.method);
    put16(out, m_dosTime);
    put16(out, m_dosDate);
    put32(out, entry.crc);
    put32(out, std::uint32_t(entry.compressed));
    put32(out, std::uint32_t(entry.size));
    put16(out, std::uint16_t(entry.name.size()));
    put16(out, 0);
    out.append(entry.name);
    return out;
}

void ZipWriter::begin(const QString& name, Method method)
{
    // Entries are strictly sequential: one open at a time and none after finish().
    if (m_finished || m_stream)
        throw ZipError("the archive is already closed");
    const QByteArray encoded = name.toUtf8();
    // The name length is a 16-bit field, so the UTF-8 form must be 1 to 65,535 bytes; duplicates
    // are compared on these bytes by a linear scan.
    if (encoded.isEmpty() || encoded.size() > 0xffff)
        throw ZipError("an archive entry needs a name");
    for (const Entry& e : m_entries)
        if (e.name == encoded)
            throw ZipError("the archive already holds " + name.toStdString());
    auto stream = std::make_unique<Stream>();
    stream->entry.name = encoded;
    stream->entry.method = method == Method::deflated ? 8 : 0;
    // The local header's offset is the device's current position, and the central record stores it
    // in 32 bits.
    stream->entry.offset = std::uint64_t(m_device->pos());
    // zlib's initial CRC value, which feed() extends chunk by chunk.
    stream->entry.crc = std::uint32_t(crc32(0, nullptr, 0));
    if (stream->entry.offset > limit32)
        throw ZipError("the archive would exceed 4 GiB");
    if (method == Method::deflated) {
        // Negative window bits give raw deflate, without the zlib header and trailer that ZIP
        // method 8 leaves out.
        if (deflateInit2(&stream->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
            Z_OK)
            throw ZipError("the compressor could not start");
        stream->deflating = true;
    }
    write(localHeader(stream->entry)); // placeholder sizes, filled in by end()
    // Ownership moves to the raw pointer only after the header was written, so a throw above
    // leaves m_stream null.
    m_stream = stream.release();
}

// Requires an open entry; m_stream is used without a check.
void ZipWriter::feed(const char* data, qint64 length, bool last)
{
    Entry& entry = m_stream->entry;
    qint64 done = 0;
    while (done < length) {
        // crc32 takes a uInt length, so the CRC is computed over at most 2^30 bytes per call.
        const uInt chunk = uInt(std::min<qint64>(length - done, 1 << 30));
        entry.crc = std::uint32_t(crc32(entry.crc, reinterpret_cast<const Bytef*>(data + done), chunk));
        done += chunk;
    }
    entry.size += std::uint64_t(length);
    // Checked before any byte is written, and the check also keeps length within the uInt cast
    // below.
    if (entry.size > limit32)
        throw ZipError("an archive entry exceeds 4 GiB");
    // Stored: the bytes go out as they are, so compressed grows by exactly the input length.
    if (!m_stream->deflating) {
        write(QByteArray::fromRawData(data, length));
        entry.compressed += std::uint64_t(length);
        return;
    }
    z_stream& z = m_stream->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = uInt(length);
    char out[65536];
    int status = Z_OK;
    // Repeats while deflate fills the whole 64 KiB buffer (more output may be pending), and on the
    // last call until Z_STREAM_END; with Z_NO_FLUSH deflate may keep output back for a later call.
    do {
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = sizeof out;
        status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_ERROR)
            throw ZipError("the compressor failed");
        const qint64 produced = qint64(sizeof out - z.avail_out);
        write(QByteArray::fromRawData(out, produced));
        entry.compressed += std::uint64_t(produced);
    } while (z.avail_out == 0 || (last && status != Z_STREAM_END));
}

void ZipWriter::end()
{
    // Taken back into a unique_ptr first, so the stream is freed even when a check below throws;
    // the entry is recorded in m_entries only when every step succeeds.
    std::unique_ptr<Stream> stream(m_stream);
    m_stream = nullptr;
    if (stream->deflating) {
        deflateEnd(&stream->z);
        stream->deflating = false;
    }
    const Entry& entry = stream->entry;
    if (entry.compressed > limit32)
        throw ZipError("an archive entry exceeds 4 GiB");
    // After rewriting the header at its own offset, the device returns to the end of the data, so
    // the next entry follows it.
    const qint64 after = m_device->pos();
    if (!m_device->seek(qint64(entry.offset)))
        throw ZipError("the archive could not be written");
    write(localHeader(entry));
    if (!m_device->seek(after))
        throw ZipError("the archive could not be written");
    m_entries.append(entry);
}

void ZipWriter::add(const QString& name, const QByteArray& bytes, Method method)
{
    begin(name, method);
    // The whole buffer in a single call with last set, so deflate finishes in that call.
    feed(bytes.constData(), bytes.size(), true);
    end();
}

QString ZipWriter::addFile(const QString& name, const QString& path, Method method)
{
    QCryptographicHash digest(QCryptographicHash::Sha256);
    QFile file(path);
    // The file is opened before begin(), so a file that cannot be opened leaves no entry behind.
    if (!file.open(QIODevice::ReadOnly))
        throw ZipError("could not read " + path.toStdString());
    begin(name, method);
    // The size at the start decides which read is the last: with a 1 MiB buffer, a 2.5 MiB file is
    // read as 1, 1 and 0.5 MiB and the third read sets last. An empty file, or one that shrank,
    // reaches last with n == 0, and that zero-length feed finishes the deflate stream.
    const qint64 expected = file.size();
    qint64 total = 0;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0)
            throw ZipError("could not read " + path.toStdString());
        total += n;
        const bool last = n == 0 || total >= expected;
        // The hash covers the uncompressed bytes read, the same bytes the CRC covers.
        digest.addData(QByteArrayView(buffer.constData(), n));
        feed(buffer.constData(), n, last);
        if (n == 0)
            break;
        if (last) {
            // A file that grew while being read would otherwise be cut short in silence.
            if (!file.atEnd() && file.read(1).size() > 0)
                throw ZipError("the file changed while being read: " + path.toStdString());
            break;
        }
    }
    end();
    return QString::fromLatin1(digest.result().toHex());
}

void ZipWriter::finish()
{
    // Calling it again does nothing.
    if (m_finished)
        return;
    if (m_stream)
        throw ZipError("an archive entry was left open");
    const std::uint64_t start = std::uint64_t(m_device->pos());
    QByteArray central;
    for (const Entry& e : m_entries) {
        put32(central, centralSignature);
        // The upper byte names UNIX as host, so unzip tools read the external attributes below as
        // mode bits.
        put16(central, (3 << 8) | 20);
        put16(central, 20);
        put16(central, utf8Flag);
        put16(central, e.method);
        put16(central, m_dosTime);
        put16(central, m_dosDate);
        put32(central, e.crc);
        put32(central, std::uint32_t(e.compressed));
        put32(central, std::uint32_t(e.size));
        put16(central, std::uint16_t(e.name.size()));
        put16(central, 0); // extra
        put16(central, 0); // comment
        put16(central, 0); // disk
        put16(central, 0); // internal attributes
        put32(central, std::uint32_t(0100644) << 16); // a regular file, rw-r--r--
        put32(central, std::uint32_t(e.offset));
        central.append(e.name);
    }
    // Checked only after the records are built: the directory's start and end must both fit in
    // 32-bit offsets, and the count in a 16-bit field.
    if (m_entries.size() > 0xffff || start > limit32 || start + std::uint64_t(central.size()) > limit32)
        throw ZipError("the archive would exceed 4 GiB or 65,535 entries");
    QByteArray tail;
    put32(tail, endSignature);
    // Disk numbers are 0 for a single-volume archive; the last field, a comment length of 0, makes
    // the end record the final 22 bytes.
    put16(tail, 0);
    put16(tail, 0);
    put16(tail, std::uint16_t(m_entries.size()));
    put16(tail, std::uint16_t(m_entries.size()));
    put32(tail, std::uint32_t(central.size()));
    put32(tail, std::uint32_t(start));
    put16(tail, 0);
    write(central + tail);
    m_finished = true;
}

// ---- Reading --------------------------------------------------------------------------------------

ZipReader::ZipReader(QByteArray bytes) : m_bytes(std::move(bytes))
{
    const std::uint64_t size = std::uint64_t(m_bytes.size());
    // 22 bytes is an end record with no comment, the smallest possible archive.
    if (size < 22)
        throw ZipError("not a ZIP archive");
    // The end record sits in the last 22 + 65,535 bytes (its comment is at most that long).
    std::optional<std::uint64_t> end;
    // Scans backwards from size − 22. A signature counts only when its comment length reaches
    // exactly to the end of the bytes, so a matching pattern inside data or a comment is skipped.
    // With size 100 and no comment, at = 78 and 78 + 22 + 0 = 100.
    for (std::uint64_t at = size - 22 + 1; at-- > 0 && size - at <= 22 + 0xffff;) {
        if (get32(m_bytes, at) == endSignature && at + 22 + get16(m_bytes, at + 20) == size) {
            end = at;
            break;
        }
    }
    if (!end)
        throw ZipError("not a ZIP archive (no end of central directory)");
    const std::uint16_t count = get16(m_bytes, *end + 10);
    const std::uint32_t dirSize = get32(m_bytes, *end + 12);
    const std::uint32_t dirStart = get32(m_bytes, *end + 16);
    // The sum is taken in 64 bits, so a huge start cannot wrap around; the directory must end
    // before the end record.
    if (std::uint64_t(dirStart) + dirSize > *end)
        throw ZipError("the archive's central directory lies outside it");
    QSet<QString> names;
    std::uint64_t at = dirStart;
    for (std::uint16_t i = 0; i < count; ++i) {
        // Each record is bounded twice: its 46 fixed bytes before its fields are read, then its
        // name, extra and comment lengths before the name is copied.
        if (at + 46 > *end || get32(m_bytes, at) != centralSignature)
            throw ZipError("the archive's central directory is damaged");
        Located found;
        found.flags = get16(m_bytes, at + 8);
        found.entry.method = get16(m_bytes, at + 10);
        found.crc = get32(m_bytes, at + 16);
        found.entry.compressed = get32(m_bytes, at + 20);
        found.entry.size = get32(m_bytes, at + 24);
        const std::uint16_t nameLength = get16(m_bytes, at + 28);
        const std::uint16_t extraLength = get16(m_bytes, at + 30);
        const std::uint16_t commentLength = get16(m_bytes, at + 32);
        found.localOffset = get32(m_bytes, at + 42);
        const std::uint64_t next = at + 46 + nameLength + extraLength + commentLength;
        if (next > *end)
            throw ZipError("the archive's central directory is damaged");
        const QByteArray rawName = m_bytes.mid(qsizetype(at + 46), nameLength);
        // Without flag bit 11 the name is read as Latin-1; duplicates are compared after decoding.
        found.entry.name = (found.flags & utf8Flag) ? QString::fromUtf8(rawName) : QString::fromLatin1(rawName);
        if (names.contains(found.entry.name))
            throw ZipError("the archive holds " + found.entry.name.toStdString() + " twice");
        names.insert(found.entry.name);
        m_entries.append(found.entry);
        m_located.append(found);
        at = next;
    }
}

bool ZipReader::contains(const QString& name) const
{
    for (const ZipEntry& e : m_entries)
        if (e.name == name)
            return true;
    return false;
}

QByteArray ZipReader::read(const QString& name) const
{
    const Located* found = nullptr;
    // The constructor refuses duplicate names, so at most one entry matches.
    for (const Located& l : m_located)
        if (l.entry.name == name)
            found = &l;
    if (!found)
        throw ZipError("the archive holds no " + name.toStdString());
    const std::uint64_t size = std::uint64_t(m_bytes.size());
    const std::uint64_t at = found->localOffset;
    // localOffset comes from the central directory unchecked, so it is bounded here before any
    // read.
    if (at + 30 > size || get32(m_bytes, at) != localSignature)
        throw ZipError(name.toStdString() + ": damaged local header");
    // Bit 0 of the general-purpose flags marks encryption.
    if (found->flags & 1u)
        throw ZipError(name.toStdString() + " is encrypted");
    // The data starts after the local header's own name and extra lengths, which can differ from
    // the central record's.
    const std::uint64_t data = at + 30 + get16(m_bytes, at + 26) + get16(m_bytes, at + 28);
    if (data + found->entry.compressed > size)
        throw ZipError(name.toStdString() + " is cut short");
    const QByteArray raw = m_bytes.mid(qsizetype(data), qsizetype(found->entry.compressed));
    QByteArray out;
    if (found->entry.method == 0) {
        out = raw;
    } else if (found->entry.method == 8) {
        // Bounds the declared size before allocating the output buffer, which is exactly that size
        // so that a single inflate call fills it.
        if (found->entry.size > (1ull << 31))
            throw ZipError(name.toStdString() + " is too large to check");
        out.resize(qsizetype(found->entry.size));
        z_stream z{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
            throw ZipError("the decompressor could not start");
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.constData()));
        z.avail_in = uInt(raw.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        const int status = inflate(&z, Z_FINISH);
        // Either less output than declared, or data that would need more room, leaves this false.
        const bool whole = status == Z_STREAM_END && z.avail_out == 0;
        inflateEnd(&z);
        if (!whole)
            throw ZipError(name.toStdString() + ": the compressed data is damaged");
    } else {
        throw ZipError(name.toStdString() + ": unsupported compression method");
    }
    // The size check matters for stored entries, whose output length equals the compressed size
    // rather than the declared size.
    if (std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(out.constData()), uInt(out.size()))) != found->crc ||
        std::uint64_t(out.size()) != found->entry.size)
        throw ZipError(name.toStdString() + ": CRC-32 mismatch");
    return out;
}

} // namespace trovane
