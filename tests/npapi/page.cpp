// What the NPAPI cases begin with.
#include "tests/npapi/page.h"

#include "tests/npapi/capture.h"

namespace npt {

Page::Page(const nphost::PluginModule& module, bool start) : host(module, browser) {
    if (start)
        REQUIRE(host.Start() == NPERR_NO_ERROR);
}

Page::~Page() {
    CHECK_EQ(browser.LeakReport(), std::string());
    for (const std::string& p : browser.problems)
        Fail(__FILE__, __LINE__, "browser saw: " + p);
}

Element::Element(Page& on, const std::vector<nphost::Attribute>& attributes) : page(on) {
    REQUIRE(page.host.Embed(&npp, attributes) == NPERR_NO_ERROR);
    object = page.host.ScriptableObject(&npp);
    REQUIRE(object != nullptr);
    holding = true;
}

Element::~Element() {
    ReleaseObject();
    if (npp.pdata != nullptr)
        CHECK_EQ(Destroy(), NPERR_NO_ERROR);
}

void Element::ReleaseObject() {
    if (holding)
        page.browser.ReleaseObject(object);
    holding = false;
}

NPError Element::Destroy() {
    return page.host.Destroy(&npp);
}

NPVariant Untouched() {
    return nphost::Int32Variant(0x5A5A5A5A);
}

bool IsUntouched(const NPVariant& v) {
    return v.type == NPVariantType_Int32 && v.value.intValue == 0x5A5A5A5A;
}

std::string Text(const NPVariant& v) {
    if (v.type != NPVariantType_String)
        return "(type " + std::to_string(v.type) + ")";
    return std::string(v.value.stringValue.UTF8Characters, v.value.stringValue.UTF8Length);
}

Call Invoke(Page& page, NPObject* object, const char* name, const std::vector<NPVariant>& args) {
    Call c;
    StdoutCapture capture;
    c.answered = page.browser.Invoke(object, page.browser.StringIdentifier(name),
                                     args.empty() ? nullptr : args.data(),
                                     static_cast<uint32_t>(args.size()), &c.result);
    c.printed = capture.Finish();
    return c;
}

}  // namespace npt
