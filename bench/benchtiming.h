#pragma once
// Timing helpers shared by the benchmarks: wall-clock seconds, CPU seconds, and medians of rounds.

#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <sys/resource.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

namespace trovane::bench {

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Wall-clock seconds of one call.
inline double secondsOf(const std::function<void()>& fn)
{
    QElapsedTimer timer;
    timer.start();
    fn();
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// User and system time of this process (every thread): steadier than wall time on a shared machine.
inline double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The median of `rounds` timed calls; `before` runs untimed ahead of each.
inline double
medianSeconds(int rounds, const std::function<void()>& fn, const std::function<void()>& before = {})
{
    std::vector<double> seconds;
    for (int i = 0; i < rounds; ++i) {
        if (before)
            before();
        seconds.push_back(secondsOf(fn));
    }
    return median(seconds);
}

// The bare file read: seconds to read every byte of `path` once, in 1 MiB chunks (what opening a
// case is measured against). Throws when it cannot be read.
inline double secondsToReadFile(const QString& path)
{
    return secondsOf([&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read " + path.toStdString());
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        while (file.read(chunk.data(), chunk.size()) > 0) {
        }
    });
}

} // namespace trovane::bench
