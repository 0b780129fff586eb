#pragma once
// Sha256: the one SHA-256 (FIPS 180-4, through OpenSSL's EVP interface) of everything the program
// fingerprints: source files as they are copied, case copies, attachments as an export reads them,
// finished PDFs. Digests are written as 64 lower-case hexadecimal digits.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace trovane {

class FileSystem;

class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(const char* data, std::size_t size);
    // The digest of everything fed so far, as 64 lower-case hex digits; ends the hash (feed nothing
    // after it).
    QString finish();
    // Bytes fed so far.
    std::int64_t byteCount() const { return m_bytes; }

    // The digest of a whole file, read front to back in 1 MiB chunks (one chunk held at a time).
    // Throws FileError when the file cannot be opened or read. `byteCount`, when given, receives
    // the number of bytes read.
    static QString ofFile(const QString& path, const FileSystem& files, std::int64_t* byteCount = nullptr);

private:
    struct Context;
    std::unique_ptr<Context> m_context;
    std::int64_t m_bytes = 0;
};

} // namespace trovane
