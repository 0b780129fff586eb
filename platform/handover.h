#pragma once
// Hand-overs between threads that ThreadSanitizer cannot see. Qt's thread pool and event queue
// synchronise inside the system's Qt, which is built without instrumentation, so in the TSan tier
// (docs/HACKING.md) every task the pool runs and every result posted back would be reported as a
// race although Qt orders them. The sending side calls handOverSent(channel) before it gives the
// work away and the receiving side handOverReceived(channel) before it touches it: TSan then orders
// what the two sides do, and what it still reports is a race of our own. In every other build
// these are nothing.
//
// A channel is the address of a variable of the caller's that both sides know without reading
// anything handed over (the work itself is handed over, so it cannot carry its own mark). One
// channel per direction: the receiver is ordered after every send so far on it, which is a little
// more order than each hand-over makes, never less.

#if defined(__SANITIZE_THREAD__)
#define TROVANE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TROVANE_TSAN 1
#endif
#endif

#ifdef TROVANE_TSAN
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace trovane {

#ifdef TROVANE_TSAN
inline void handOverSent(char& channel)
{
    __tsan_release(&channel);
}
inline void handOverReceived(char& channel)
{
    __tsan_acquire(&channel);
}
#else
inline void handOverSent(char&) {}
inline void handOverReceived(char&) {}
#endif

} // namespace trovane
