// The control's error objects through OLE Automation's CreateErrorInfo.
#include "activex/com/error_object.h"

#include <oleauto.h>

#include "ZIDav_h.h"
#include "activex/com/com_ptr.h"
#include "zidav_identity.h"

namespace zidav {

const wchar_t kErrorSource[] = ZIDAV_PROGID_TEXT;

HRESULT ReportOutcome(const Outcome& outcome) noexcept {
    if (SUCCEEDED(outcome.hr)) {
        SetErrorInfo(0, nullptr);
        return outcome.hr;
    }
    // Describe gives char16_t text, and the cast to wchar_t below holds only while both have the
    // same size.
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "OLECHAR is UTF-16");
    ComPtr<ICreateErrorInfo> created;
    ComPtr<IErrorInfo> info;
    // Each step runs only if the one before it succeeded, so an object with some fields unset is
    // never attached to the thread.
    if (SUCCEEDED(CreateErrorInfo(created.put())) && SUCCEEDED(created->SetGUID(IID_IYRDerUvi)) &&
        SUCCEEDED(created->SetSource(const_cast<LPOLESTR>(kErrorSource))) &&
        SUCCEEDED(created->SetDescription(
            const_cast<LPOLESTR>(reinterpret_cast<const wchar_t*>(Describe(outcome.cause))))) &&
        SUCCEEDED(created->QueryInterface(IID_IErrorInfo, info.put_void()))) {
        // SetErrorInfo takes its own reference; the two ComPtr locals drop theirs on return.
        SetErrorInfo(0, info.get());
    } else {
        SetErrorInfo(0, nullptr);
    }
    return outcome.hr;
}

}  // namespace zidav
