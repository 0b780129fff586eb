/*
 * Provides the cryptographic primitives for encrypted iPhone and iPad backups as thin wrappers
 * over OpenSSL: PBKDF2 in two digests, AES-256 key wrap and unwrap, and AES-256-CBC with a zero
 * IV. Secrets move between them in SecretBytes, whose buffer is wiped with OPENSSL_cleanse on
 * clear, move-assignment and destruction. Every OpenSSL context is owned by a unique_ptr, so it is
 * freed on every exit, including throws. CryptoError means OpenSSL could not do the work or a key
 * had the wrong length, while a failed integrity or padding check comes back as an empty optional.
 * decryptCbc feeds bytes in memory through the same streamed decryption that reads files, by way
 * of MemoryReader.
 */
#include "backupcrypto.h"

#include "platform/files.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <memory>
#include <vector>

namespace trovane {

SecretBytes::SecretBytes(QByteArray bytes)
    : m_bytes(std::move(bytes))
{
}

// Copies exactly `size` bytes, so the data may hold zero bytes and need not be terminated.
SecretBytes::SecretBytes(const char* data, std::size_t size)
    : m_bytes(data, qsizetype(size))
{
}

// The buffer is taken over and `other` is left empty, so its destructor has nothing to wipe.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : m_bytes(std::exchange(other.m_bytes, QByteArray()))
{
}

// The secret held before is wiped first; self-assignment is skipped so a secret is never wiped and
// then taken from itself.
SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    if (this != &other) {
        clear();
        m_bytes = std::exchange(other.m_bytes, QByteArray());
    }
    return *this;
}

SecretBytes::~SecretBytes()
{
    clear();
}

// Leaves the object empty whichever path is taken; an empty buffer has nothing to detach or wipe.
void SecretBytes::clear()
{
    // Only a buffer this object alone holds is wiped; a shared one would be detached by data().
    if (!m_bytes.isEmpty() && !m_bytes.isDetached())
        m_bytes.detach();
    if (!m_bytes.isEmpty())
        OPENSSL_cleanse(m_bytes.data(), std::size_t(m_bytes.size()));
    m_bytes.clear();
}

namespace backupcrypto {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using MacContext = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;

// Throws rather than return null, so callers never test the context.
CipherContext newCipherContext()
{
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
        throw CryptoError("OpenSSL could not make a cipher context");
    return context;
}

const unsigned char* bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

// CBC in this format always starts from an all-zero IV; wrap mode gets nullptr for its IV instead
// and uses the RFC 3394 default.
const unsigned char zeroIV[16] = {};

// A key of the wrong length is a caller's error, so it throws; it is never reported as a wrong
// password.
void requireKey256(const QByteArray& key)
{
    if (key.size() != 32)
        throw CryptoError("an AES-256 key must be 32 bytes");
}

} // namespace

// Each 32-byte output block i is U1 = HMAC(password, salt || i) XORed with U2 = HMAC(password,
// U1), U3, and so on, for `iterations` rounds. The MAC is keyed once, and each round
// re-initialises it with a null key, which reuses that key. Progress is reported after every
// 65,536 rounds, counted across all blocks, and 1.0 is reported at the end.
SecretBytes pbkdf2Sha256(const QByteArray& password, const QByteArray& salt, quint32 iterations, int length,
                         const std::function<void(double)>& progress)
{
    if (iterations == 0 || length <= 0)
        throw CryptoError("PBKDF2 needs at least one iteration and one byte");
    // OpenSSL's own PBKDF2 cannot report progress, so the iterations run here over its HMAC: the
    // key is set once and each round only restarts the MAC, which is what OpenSSL does inside.
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), &EVP_MAC_free);
    if (!mac)
        throw CryptoError("HMAC is not available");
    MacContext context(EVP_MAC_CTX_new(mac.get()), &EVP_MAC_CTX_free);
    char digestName[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                                 OSSL_PARAM_construct_end()};
    // An empty password is a valid HMAC key; OpenSSL wants a non-null pointer for it.
    static const unsigned char empty = 0;
    // `key` still points at real memory when the password is empty, and its size is passed as 0.
    const unsigned char* key = password.isEmpty() ? &empty : bytes(password);
    if (!context || EVP_MAC_init(context.get(), key, std::size_t(password.size()), params) != 1)
        throw CryptoError("HMAC-SHA256 could not be set up");

    constexpr int blockLength = 32;
    QByteArray out(length, '\0');
    unsigned char u[blockLength];
    unsigned char t[blockLength];
    // Rounds up: 32 bytes make 1 block, while 40 bytes make 2 blocks, and only 8 bytes of the
    // second are kept.
    const int blocks = (length + blockLength - 1) / blockLength;
    const double total = double(iterations) * blocks;
    // With 10,000,000 iterations and one block this gives 152 intermediate reports, then the final
    // 1.0.
    constexpr quint32 reportEvery = 1 << 16;
    for (int block = 1; block <= blocks; ++block) {
        // The block index is 1-based and big-endian, as PBKDF2 defines it: block 1 is the four
        // bytes 00 00 00 01.
        const unsigned char counter[4] = {static_cast<unsigned char>(block >> 24),
                                          static_cast<unsigned char>(block >> 16),
                                          static_cast<unsigned char>(block >> 8),
                                          static_cast<unsigned char>(block)};
        std::size_t n = 0;
        if (EVP_MAC_init(context.get(), nullptr, 0, nullptr) != 1 ||
            EVP_MAC_update(context.get(), bytes(salt), std::size_t(salt.size())) != 1 ||
            EVP_MAC_update(context.get(), counter, 4) != 1 ||
            EVP_MAC_final(context.get(), u, &n, blockLength) != 1)
            throw CryptoError("HMAC-SHA256 failed");
        std::memcpy(t, u, blockLength);
        // Round 1 has already set t = U1, so this loop runs iterations − 1 more times; with one
        // iteration it does not run at all.
        for (quint32 i = 1; i < iterations; ++i) {
            if (EVP_MAC_init(context.get(), nullptr, 0, nullptr) != 1 ||
                EVP_MAC_update(context.get(), u, blockLength) != 1 ||
                EVP_MAC_final(context.get(), u, &n, blockLength) != 1)
                throw CryptoError("HMAC-SHA256 failed");
            for (int j = 0; j < blockLength; ++j)
                t[j] ^= u[j];
            if (progress && i % reportEvery == 0)
                progress((double(block - 1) * iterations + i) / total);
        }
        const int take = std::min(blockLength, length - (block - 1) * blockLength);
        std::memcpy(out.data() + (block - 1) * blockLength, t, std::size_t(take));
    }
    // The intermediate HMAC values are key material on the stack, so they are wiped before
    // returning.
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(t, sizeof t);
    if (progress)
        progress(1.0);
    return SecretBytes(std::move(out));
}

SecretBytes pbkdf2Sha1(const QByteArray& password, const QByteArray& salt, quint32 iterations, int length)
{
    // PKCS5_PBKDF2_HMAC takes the iteration count as an int, so larger counts are refused instead
    // of wrapping to a negative value.
    if (iterations == 0 || iterations > quint32(INT_MAX) || length <= 0)
        throw CryptoError("PBKDF2 needs at least one iteration and one byte");
    QByteArray out(length, '\0');
    // The password may hold zero bytes (it is the first stage's raw output): its length is explicit.
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), bytes(salt), int(salt.size()),
                          int(iterations), EVP_sha1(), length, reinterpret_cast<unsigned char*>(out.data())) != 1)
        throw CryptoError("PBKDF2-HMAC-SHA1 failed");
    return SecretBytes(std::move(out));
}

// The smallest valid input is 24 bytes: a 16-byte key plus the 8-byte integrity block. A wrong
// key-encryption key or damaged data gives nullopt; only a bad `kek` length or a failed context
// throws.
std::optional<SecretBytes> aesUnwrap(const QByteArray& kek, const QByteArray& wrapped)
{
    requireKey256(kek);
    if (wrapped.size() < 24 || wrapped.size() % 8 != 0)
        return std::nullopt;
    CipherContext context = newCipherContext();
    // EVP refuses the wrap ciphers unless this flag is set on the context.
    EVP_CIPHER_CTX_set_flags(context.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    QByteArray out(wrapped.size(), '\0');
    int n = 0;
    int m = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    const bool ok = EVP_DecryptInit_ex(context.get(), EVP_aes_256_wrap(), nullptr, bytes(kek), nullptr) == 1 &&
                    EVP_DecryptUpdate(context.get(), o, &n, bytes(wrapped), int(wrapped.size())) == 1 &&
                    EVP_DecryptFinal_ex(context.get(), o + n, &m) == 1;
    // The output goes into a SecretBytes at once, so even a failed unwrap's partial output is
    // wiped when the function returns.
    SecretBytes result(std::move(out));
    // A good unwrap yields exactly 8 bytes fewer than it was given: the 40 bytes of a keybag entry
    // give a 32-byte key.
    if (!ok || n + m != wrapped.size() - 8)
        return std::nullopt;
    // The trimmed key goes into its own SecretBytes; `result`, with the full buffer, is wiped when
    // it leaves scope.
    QByteArray key = result.bytes().left(n + m);
    SecretBytes answer(std::move(key));
    return answer;
}

// Output is always 8 bytes longer than `key`: a 32-byte key wraps to 40 bytes.
QByteArray aesWrap(const QByteArray& kek, const QByteArray& key)
{
    requireKey256(kek);
    if (key.size() < 16 || key.size() % 8 != 0)
        throw CryptoError("a wrapped key must be a whole number of 8-byte blocks, at least 16");
    CipherContext context = newCipherContext();
    EVP_CIPHER_CTX_set_flags(context.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    QByteArray out(key.size() + 8, '\0');
    int n = 0;
    int m = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_wrap(), nullptr, bytes(kek), nullptr) != 1 ||
        EVP_EncryptUpdate(context.get(), o, &n, bytes(key), int(key.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), o + n, &m) != 1)
        throw CryptoError("AES key wrap failed");
    out.truncate(n + m);
    return out;
}

// PKCS#7 always adds padding, from 1 to 16 bytes, hence the extra 16 bytes of room: 20 plain bytes
// give 32, and 32 plain bytes give 48.
QByteArray encryptCbc(const QByteArray& key, const QByteArray& plain)
{
    requireKey256(key);
    CipherContext context = newCipherContext();
    QByteArray out(plain.size() + 16, '\0');
    int n = 0;
    int m = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, bytes(key), zeroIV) != 1 ||
        EVP_EncryptUpdate(context.get(), o, &n, bytes(plain), int(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), o + n, &m) != 1)
        throw CryptoError("AES-256-CBC encryption failed");
    out.truncate(n + m);
    return out;
}

namespace {

// A reader over bytes in memory, so that the one streamed decryption serves both forms.
class MemoryReader final : public FileReader
{
public:
    explicit MemoryReader(const QByteArray& data)
        : m_data(data)
    {
    }
    std::size_t read(char* buffer, std::size_t capacity) override
    {
        const std::size_t n = std::min(capacity, std::size_t(m_data.size()) - m_at);
        std::memcpy(buffer, m_data.constData() + m_at, n);
        m_at += n;
        return n;
    }

private:
    const QByteArray& m_data;
    std::size_t m_at = 0;
};

} // namespace

// The plain text is never longer than the cipher text, so a single reservation covers every
// append.
std::optional<QByteArray> decryptCbc(const QByteArray& key, const QByteArray& cipher)
{
    MemoryReader reader(cipher);
    QByteArray plain;
    plain.reserve(cipher.size());
    const auto n = decryptCbcStream(key, reader, [&](const char* data, std::size_t size) {
        plain.append(data, qsizetype(size));
    });
    if (!n)
        return std::nullopt;
    return plain;
}

// Decrypts in fixed 1 MiB chunks, whatever the file size. The context holds back the last block
// until the final step, so `sink` only sees plain text whose padding has been checked at the end.
// If the padding then fails, `sink` has already received the earlier pieces and the caller must
// throw them away.
std::optional<qint64> decryptCbcStream(const QByteArray& key, FileReader& in,
                                       const std::function<void(const char*, std::size_t)>& sink)
{
    requireKey256(key);
    CipherContext context = newCipherContext();
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, bytes(key), zeroIV) != 1)
        throw CryptoError("AES-256-CBC could not be set up");
    constexpr std::size_t chunk = 1 << 20;
    std::vector<char> input(chunk);
    // One update may return up to one block more than it was given, because it releases the block
    // held back from the previous call.
    std::vector<unsigned char> output(chunk + 16);
    qint64 cipherBytes = 0;
    qint64 plainBytes = 0;
    for (;;) {
        const std::size_t n = in.read(input.data(), chunk);
        if (n == 0)
            break;
        cipherBytes += qint64(n);
        int produced = 0;
        // Chunks stay far below 2 GiB, the most one call takes.
        if (EVP_DecryptUpdate(context.get(), output.data(), &produced,
                              reinterpret_cast<const unsigned char*>(input.data()), int(n)) != 1)
            return std::nullopt;
        // A chunk can produce nothing here, for instance a single 16-byte read whose block is held
        // back.
        if (produced > 0) {
            sink(reinterpret_cast<const char*>(output.data()), std::size_t(produced));
            plainBytes += produced;
        }
    }
    // Catches empty and misaligned input before the final step; EVP would reject the misaligned
    // case only with a less specific failure.
    if (cipherBytes == 0 || cipherBytes % 16 != 0)
        return std::nullopt;
    int last = 0;
    // This call checks the PKCS#7 padding, so a wrong key or a damaged last block fails here.
    if (EVP_DecryptFinal_ex(context.get(), output.data(), &last) != 1)
        return std::nullopt;
    if (last > 0)
        sink(reinterpret_cast<const char*>(output.data()), std::size_t(last));
    // The output buffer held plain text and is wiped; `input` held only cipher text.
    OPENSSL_cleanse(output.data(), output.size());
    return plainBytes + last;
}

} // namespace backupcrypto
} // namespace trovane
