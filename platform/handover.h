#pragma once
// Hand-overs between threads that ThreadSanitizer cannot see. Qt's thread pool and event queue
// synchronise inside the system's Qt, which is built without instrumentation, so in the TSan tier
// (docs/HACKING.md) every task the pool runs and every result posted back would be reported as a
// race although Qt orders them. The sending side makes a HandOver before it gives the work away
// and the receiving side calls received() when the work starts: TSan then orders what the two
// sides do, and what it still reports is a race of our own. In every other build it is nothing.

#if defined(__SANITIZE_THREAD__)
#define TROVANE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TROVANE_TSAN 1
#endif
#endif

#ifdef TROVANE_TSAN
#include <memory>

extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace trovane {

#ifdef TROVANE_TSAN
class HandOver
{
public:
    // Everything this thread did so far happens before what the receiver does after received().
    HandOver() : m_token(std::make_shared<char>()) { __tsan_release(m_token.get()); }
    void received() const { __tsan_acquire(m_token.get()); }

private:
    std::shared_ptr<char> m_token; // one address per hand-over, shared by the copies in closures
};
#else
class HandOver
{
public:
    void received() const {}
};
#endif

} // namespace trovane
