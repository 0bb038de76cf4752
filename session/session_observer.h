#pragma once
// What a programming session tells its front end while it works. Each
// toolkit updates its widgets here and processes its pending messages; the
// console prints. Called on the session's thread, between ISP instructions.

#include <cstdint>

namespace kavro {

enum class TSessionStep : unsigned char {
    Write,  // erase, then every byte that is not 0xFF
    Verify, // read back and compare
    Erase,
    Reset,
    Read,   // the whole flash, or a part of it
};

class ISessionObserver {
public:
    virtual ~ISessionObserver() = default;

    // A step begins; total is the progress maximum (the image size).
    virtual void StepStarted(TSessionStep step, std::int32_t total) = 0;
    // The zero-based index of the byte just handled (skipped 0xFF bytes
    // count too, so it is a position on a bar of maximum total).
    virtual void Progress(std::int32_t index) = 0;
    // The step is over and the processor released again.
    virtual void StepEnded(TSessionStep step) = 0;
};

// Hears nothing.
class TSilentObserver final : public ISessionObserver {
public:
    void StepStarted(TSessionStep, std::int32_t) override {}
    void Progress(std::int32_t) override {}
    void StepEnded(TSessionStep) override {}
};

} // namespace kavro
