// The operations' test platform natively: the text seam's code-page hook and
// the debug-output seam's kept lines.
#include "platform/debug_output.h"
#include "tests/activex/operations/test_platform.h"
#include "activex/operations/text_seam.h"

bool UseCodePage(unsigned codePage) {
    return zidav::SetNativeCodePage(codePage);
}

std::vector<std::u16string> TakeDebugOutput() {
    return zidav::TakeDebugLines();
}

std::u16string AsSeenInDebugOutput(const char16_t* message) {
    return message;
}
