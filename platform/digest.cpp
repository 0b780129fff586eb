/*
 * Keeps OpenSSL's digest context behind a pointer so the header never includes OpenSSL. A hash is
 * used in a fixed order: construct it, feed bytes through update, then call finish once. ofFile
 * runs that same order over a whole file, streaming it through a FileReader.
 */
#include "digest.h"

#include "files.h"

#include <openssl/evp.h>

#include <stdexcept>
#include <vector>

namespace trovane {

struct Sha256::Context
{
    // Allocated when the struct is made; the Sha256 constructor checks it for null before any use.
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : m_context(std::make_unique<Context>())
{
    if (!m_context->context || EVP_DigestInit_ex(m_context->context, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const char* data, std::size_t size)
{
    EVP_DigestUpdate(m_context->context, data, size);
    m_bytes += static_cast<std::int64_t>(size);
}

QString Sha256::finish()
{
    // EVP_MAX_MD_SIZE is large enough for any digest; for SHA-256, length comes back as 32, which
    // gives 64 hex digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context->context, digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
}

QString Sha256::ofFile(const QString& path, const FileSystem& files, std::int64_t* byteCount)
{
    const std::unique_ptr<FileReader> reader = files.openForReading(path);
    Sha256 hash;
    // One 1 MiB buffer is reused for every read, so memory stays flat however large the file is.
    std::vector<char> chunk(std::size_t{1} << 20);
    for (;;) {
        const std::size_t n = reader->read(chunk.data(), chunk.size());
        if (n == 0)
            break;
        hash.update(chunk.data(), n);
    }
    if (byteCount)
        *byteCount = hash.byteCount();
    return hash.finish();
}

} // namespace trovane
