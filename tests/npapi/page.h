// What the NPAPI cases begin with: a started module and its browser, embedded
// elements, and calls of the scriptable object.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/npapi/check.h"
#include "tools/nphost/browser/plugin_host.h"
#include "tools/nphost/browser/stand_in_browser.h"

namespace npt {

// A started module with its browser: how most cases begin. At the end of the
// case (after its elements are gone) nothing may be left behind and nothing
// may have been done wrong.
struct Page {
    nphost::Browser browser;
    nphost::Host host;
    explicit Page(const nphost::PluginModule& module, bool start = true);
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    ~Page();
};

// Embeds one instance and takes its scriptable object. At the end of its
// scope the script's reference goes back and the instance is destroyed,
// unless the case did either itself.
class Element {
public:
    explicit Element(Page& on, const std::vector<nphost::Attribute>& attributes = {});
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;
    ~Element();

    // Hands the script's reference back; object keeps its address.
    void ReleaseObject();
    NPError Destroy();

    NPP_t npp = {nullptr, nullptr};
    NPObject* object = nullptr;

private:
    Page& page;
    bool holding = false;
};

// A sentinel result variant, to see whether a refusal touched it.
NPVariant Untouched();
bool IsUntouched(const NPVariant& v);

// The text of a string variant, or its type.
std::string Text(const NPVariant& v);

// One call of the scriptable object: its answer, result and what was printed.
struct Call {
    bool answered = false;
    NPVariant result = Untouched();
    std::string printed;
};
Call Invoke(Page& page, NPObject* object, const char* name, const std::vector<NPVariant>& args);

}  // namespace npt
