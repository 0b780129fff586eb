#pragma once
// The fingerprint of a source file taken from the bytes its copy reads, in the same pass (no second
// read): what import.json records of each file a case was made from.

#include "importrecord.h"

#include "platform/digest.h"
#include "platform/files.h"

#include <cmath>

namespace trovane {

class SourceFingerprint final : public CopyObserver
{
public:
    // `path` as the record is to name it (absolute).
    explicit SourceFingerprint(QString path) : m_file{std::move(path), {}, 0, {}} {}
    void opened(double modifiedUnixSeconds) override { m_file.modifiedAt = Instant{std::floor(modifiedUnixSeconds)}; }
    void read(const char* data, std::size_t size) override { m_hash.update(data, size); }
    // Ends the hash: call once, after the copy.
    SourceFile finish()
    {
        m_file.sizeBytes = m_hash.byteCount();
        m_file.sha256 = m_hash.finish();
        return m_file;
    }

private:
    SourceFile m_file;
    Sha256 m_hash;
};

} // namespace trovane
