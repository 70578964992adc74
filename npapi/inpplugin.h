// INPPlugin: what other modules in the browser process reach through GetPlugin.
#pragma once
#include <cstdint>

// Two slots, in this order; the order is the interface. No data and no
// virtual destructor: a caller never owns or deletes the instance.
class INPPlugin {
public:
    virtual void SetTag(int32_t tag) = 0;
    virtual uint32_t GetId() = 0;

protected:
    ~INPPlugin() = default;
};
