// One plug-in instance as a browser drives it: NPP_New with the embed parameters, NPP_SetWindow
// with a window of the window layer, one pushed stream (NPP_NewStream, NPP_WriteReady /
// NPP_Write, NPP_DestroyStream), and NPP_Destroy. All calls on the thread that owns the window.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/plugin_module.h"
#include "platform/npapi/npapi.h"
#include "platform/window.h"

namespace vyx::host {

// One attribute of the EMBED element: `name=value`, or a name alone (value "").
struct EmbedParameter {
    std::string name;
    std::string value;
    bool operator==(const EmbedParameter&) const = default;
};

class Instance {
public:
    // Receives every NPN_Status text of the instance, on whichever thread the plug-in called it.
    using StatusHandler = std::function<void(const char* text)>;

    Instance(PluginModule& module, StatusHandler status);
    // Destroys the instance (destroy) unless that happened already.
    ~Instance();

    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // NPP_New(type, the instance, NP_EMBED, the parameters' names and values in their order).
    NPError create(const std::vector<EmbedParameter>& parameters,
                   const std::string& type = MOVIE_MIME_TYPE);
    bool created() const { return created_; }

    // NPP_SetWindow with an NPWindow whose window is `window` and whose size is its client size.
    NPError setWindow(platform::Window window);
    // NPP_SetWindow again when the window's client size differs from the size the plug-in was
    // last given; true when it called.
    bool followWindowSize();
    // The size the plug-in was last given.
    platform::WindowExtent windowSize() const {
        return {int(npWindow_.width), int(npWindow_.height)};
    }

    // NPP_NewStream for a normal pushed stream of `url`; `length` 0 when it is not known.
    NPError newStream(const std::string& url, uint32_t length);
    int32_t writeReady();
    // NPP_Write of `length` bytes at stream offset `offset`; what the plug-in returned.
    int32_t write(int32_t offset, int32_t length, const uint8_t* bytes);
    NPError destroyStream(NPReason reason);

    // NPP_DestroyStream (NPRES_USER_BREAK) for a stream still open, then NPP_Destroy. Later
    // calls do nothing; an instance is created once.
    NPError destroy();

    NPP npp() { return &npp_; }

    // NPN_Status for this instance: hands the text to the status handler.
    void reportStatus(const char* text);

private:
    PluginModule& module_;
    StatusHandler status_;
    NPP_t npp_{};
    NPWindow npWindow_{};
    NPStream stream_{};
    std::string url_;
    bool created_ = false;
    bool destroyed_ = false;
    bool streamOpen_ = false;
    // The names and values handed to NPP_New, kept for the instance's life: a plug-in may keep
    // pointers to them.
    std::vector<std::string> names_, values_;
    std::vector<char*> argn_, argv_;
};

}  // namespace vyx::host
