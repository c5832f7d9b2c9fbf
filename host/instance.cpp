/*
 * Drives one plug-in instance through the module's function table and refuses calls that come out
 * of order. A successful create sets created_, which setWindow and newStream require; a successful
 * newStream sets streamOpen_, which the write calls require; destroy sets destroyed_, after which
 * create fails. The plug-in is handed the addresses of npp_, npWindow_ and stream_, which live
 * inside this object.
 */
#include "host/instance.h"

#include <limits>

namespace vyx::host {

Instance::Instance(PluginModule& module, StatusHandler status)
    : module_(module), status_(std::move(status)) {
    // The host's status callback receives just the NPP and finds this object through ndata.
    npp_.ndata = this;
}

Instance::~Instance() { destroy(); }

NPError Instance::create(const std::vector<EmbedParameter>& parameters, const std::string& type) {
    if (created_ || destroyed_) return NPERR_GENERIC_ERROR;
    // The attribute count is a signed 16-bit number.
    if (parameters.size() > size_t(std::numeric_limits<int16_t>::max())) return NPERR_INVALID_PARAM;
    names_.clear();
    values_.clear();
    for (const EmbedParameter& parameter : parameters) {
        names_.push_back(parameter.name);
        values_.push_back(parameter.value);
    }
    argn_.clear();
    argv_.clear();
    // Pointers are taken only once names_ and values_ have stopped growing: a reallocation moves
    // the strings, and a short string may keep its characters inside the string object.
    for (size_t i = 0; i < parameters.size(); ++i) {
        argn_.push_back(names_[i].data());
        argv_.push_back(values_[i].data());
    }
    std::string mime = type;
    const NPError result =
        module_.functions().newp(mime.data(), &npp_, NP_EMBED, int16_t(parameters.size()),
                                 argn_.data(), argv_.data(), nullptr);
    // After a refusal both flags stay false, so create may be tried again and destroy does not
    // call the plug-in.
    created_ = result == NPERR_NO_ERROR;
    return result;
}

NPError Instance::setWindow(platform::Window window) {
    if (!created_) return NPERR_INVALID_INSTANCE_ERROR;
    const platform::WindowExtent size = platform::clientSize(window);
    npWindow_ = {};
    npWindow_.window = window;
    npWindow_.width = uint32_t(size.width);
    npWindow_.height = uint32_t(size.height);
    // NPRect runs top, left, bottom, right: a 320 by 240 window gives {0, 0, 240, 320}.
    npWindow_.clipRect = {0, 0, uint16_t(size.height), uint16_t(size.width)};
    npWindow_.type = NPWindowTypeWindow;
    return module_.functions().setwindow(&npp_, &npWindow_);
}

bool Instance::followWindowSize() {
    if (!created_ || !npWindow_.window) return false;
    const auto window = static_cast<platform::Window>(npWindow_.window);
    if (!platform::isWindow(window) || platform::clientSize(window) == windowSize()) return false;
    // setWindow stores the size before it calls the plug-in, so a refused size is not offered
    // again.
    setWindow(window);
    return true;
}

NPError Instance::newStream(const std::string& url, uint32_t length) {
    if (!created_ || streamOpen_) return NPERR_GENERIC_ERROR;
    // stream_.url points into url_, which must stay unchanged while the stream is open.
    url_ = url;
    stream_ = {};
    stream_.ndata = this;
    stream_.url = url_.c_str();
    stream_.end = length;
    uint16_t type = NP_NORMAL;
    std::string mime = MOVIE_MIME_TYPE;
    const NPError result = module_.functions().newstream(&npp_, mime.data(), &stream_, 0, &type);
    streamOpen_ = result == NPERR_NO_ERROR;
    return result;
}

int32_t Instance::writeReady() {
    return streamOpen_ ? module_.functions().writeready(&npp_, &stream_) : 0;
}

int32_t Instance::write(int32_t offset, int32_t length, const uint8_t* bytes) {
    if (!streamOpen_) return -1;
    return module_.functions().write(&npp_, &stream_, offset, length, const_cast<uint8_t*>(bytes));
}

NPError Instance::destroyStream(NPReason reason) {
    if (!streamOpen_) return NPERR_GENERIC_ERROR;
    // Cleared before the call, so that a nested call cannot end the stream twice.
    streamOpen_ = false;
    return module_.functions().destroystream(&npp_, &stream_, reason);
}

NPError Instance::destroy() {
    if (!created_ || destroyed_) return NPERR_NO_ERROR;
    if (streamOpen_) destroyStream(NPRES_USER_BREAK);
    destroyed_ = true;
    created_ = false;
    return module_.functions().destroy(&npp_, nullptr);
}

void Instance::reportStatus(const char* text) {
    if (status_) status_(text ? text : "");
}

}  // namespace vyx::host
