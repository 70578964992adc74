// The operations' test platform natively: the text seam's own hooks.
#include "test_platform.h"

#include "text_seam.h"

bool UseCodePage(unsigned codePage) {
    return yrderuvi::SetNativeCodePage(codePage);
}

std::vector<std::u16string> TakeDebugOutput() {
    return yrderuvi::TakeDebugLines();
}

std::u16string AsSeenInDebugOutput(const char16_t* message) {
    return message;
}
