// The texts a caller is shown for each cause of failure.
#include "activex/operations/outcome.h"

namespace zidav {

// Maps a cause to fixed text by a plain switch. Each result is a string literal with static
// storage, so the caller may keep the pointer but must not free or write to it.
const char16_t* Describe(Cause cause) {
    switch (cause) {
        case Cause::kNone:
            return u"";
        case Cause::kNullResult:
            return u"No place for the result was given (a null pointer).";
        case Cause::kEmptyText:
            return u"The text is empty: it is null, empty or starts with a NUL character.";
        case Cause::kEmptySource:
            return u"No source bytes were given (a null pointer or a length of 0).";
        case Cause::kDestinationTooSmall:
            return u"The destination buffer is too small; the length needed was written back.";
        case Cause::kTextNotConvertible:
            return u"The text cannot be converted with the thread's ANSI code page.";
        case Cause::kOutOfMemory:
            return u"Not enough memory to complete the operation.";
        // The number is INT_MAX, the operations' kMaxSize, and must change with it. For base64, a
        // member of 1610612734 bytes needs 4 * 536870912 = 2147483648 characters and is refused.
        case Cause::kTooLarge:
            return u"The text is too large: a size the operation needs passes 2147483647.";
        case Cause::kNotBase64:
            return u"The text is not base64: the decoder refuses it or it holds no bytes.";
        case Cause::kUnexpected:
            // Leaves the switch for the return below, which also catches a value outside the
            // enumerators, so the result is never null.
            break;
    }
    return u"An unexpected internal failure.";
}

}  // namespace zidav
