#pragma once
// The cryptography of encrypted iPhone and iPad backups, over OpenSSL: the two-stage password
// derivation, AES key wrap (RFC 3394) and AES-256-CBC with a zero IV and PKCS#7 padding.
//
// Keys and passwords travel in SecretBytes, which wipes its bytes when it goes away; nothing here
// writes a key or a password anywhere but into memory the caller owns.

#include <QByteArray>

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>

namespace trovane {

class FileReader;

// Bytes that are wiped (OPENSSL_cleanse) when replaced or destroyed. Copies are not offered, so a
// secret lives in one place.
class SecretBytes
{
public:
    SecretBytes() = default;
    explicit SecretBytes(QByteArray bytes);
    SecretBytes(const char* data, std::size_t size);
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes();

    const QByteArray& bytes() const { return m_bytes; }
    qsizetype size() const { return m_bytes.size(); }
    bool isEmpty() const { return m_bytes.isEmpty(); }
    void clear();

private:
    QByteArray m_bytes;
};

namespace backupcrypto {

// Thrown when OpenSSL cannot do what was asked (not for a wrong key: see aesUnwrap).
class CryptoError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// PBKDF2-HMAC-SHA256 of `password`, reporting the fraction done (0…1) now and then through
// `progress` (which may be empty). Same result as OpenSSL's PKCS5_PBKDF2_HMAC.
SecretBytes pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, quint32 iterations, int length,
                         const std::function<void(double)>& progress = {});
SecretBytes pbkdf2Sha1(const QByteArray& password, const QByteArray& salt, quint32 iterations, int length);

// RFC 3394 with the default IV. Unwrap answers nothing when the integrity check fails (wrong key
// or damaged data), or when `wrapped` is not 8 bytes longer than a whole number of 8-byte blocks.
std::optional<SecretBytes> aesUnwrap(const QByteArray& kek, const QByteArray& wrapped);
QByteArray aesWrap(const QByteArray& kek, const QByteArray& key);

// AES-256-CBC, IV of 16 zero bytes, PKCS#7 padding, on bytes in memory. Decrypt answers nothing
// when the length is not a positive multiple of 16 or the padding is not valid.
QByteArray encryptCbc(const QByteArray& key, const QByteArray& plain);
std::optional<QByteArray> decryptCbc(const QByteArray& key, const QByteArray& cipher);

// The same decryption streamed: reads `in` in 1 MiB chunks and hands each piece of plain text to
// `sink`. Returns the number of plain bytes, or nothing when the cipher text is not a positive
// multiple of 16 bytes or its padding is not valid (a truncated or damaged file). `sink` throws to
// stop; FileError from `in` passes through.
std::optional<qint64> decryptCbcStream(const QByteArray& key, FileReader& in,
                                       const std::function<void(const char*, std::size_t)>& sink);

} // namespace backupcrypto
} // namespace trovane
