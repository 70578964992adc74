// The NPAPI face's exception boundary: what every export, plug-in handler and
// class-record entry runs its work through.
#pragma once
#include <new>
#include <stdexcept>

#include "platform/entry.h"

namespace zidav {

// Runs work at an entry the browser calls, declared ZIDAV_ENTRY. What work
// returns is the answer; an exception that escapes it (gcc's unwinding cannot
// cross the browser's frames) answers onNoMemory for std::bad_alloc and
// std::length_error (a container asked for more than it holds), onFailure for
// anything else. A stack the entry did not realign answers
// onFailure (see entry.h).
template <class Answer, class Work>
Answer NpBoundary(Answer onFailure, Answer onNoMemory, Work&& work) noexcept {
    if (StackMisaligned())
        return onFailure;
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return onNoMemory;
    } catch (const std::length_error&) {
        return onNoMemory;
    } catch (...) {
        return onFailure;
    }
}

// The same for an entry whose one failure answer serves for every cause.
template <class Answer, class Work>
Answer NpBoundary(Answer onFailure, Work&& work) noexcept {
    return NpBoundary(onFailure, onFailure, static_cast<Work&&>(work));
}

// For entries that answer nothing: what escapes is dropped.
template <class Work>
void NpBoundaryVoid(Work&& work) noexcept {
    if (StackMisaligned())
        return;
    try {
        work();
    } catch (...) {
    }
}

}  // namespace zidav
