// What a headless run writes into its record folder (README: "The record of a headless run"):
//   paints.tsv  one line per paint: time, picture width, picture height, window width, window
//               height, byte offset of the picture in paints.raw (tab-separated, times in
//               virtual milliseconds); a background paint has picture width and height 0 and no
//               bytes;
//   paints.raw  every painted picture as handed to the painter (bottom-up rows, blue, green,
//               red), one after another;
//   status.txt  time<TAB>text for every status text, with backslash, tab, newline and carriage
//               return written as \\, \t, \n and \r.
// The sound the plug-in queued (sound.wav, sound.tsv) is written beside them by
// platform::writeWaveRecording.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/window/headless.h"

namespace vyx::host {

// A status text as status.txt holds it: backslash, tab, newline and carriage return escaped.
std::string escapeStatusText(const std::string& text);

class Recording {
public:
    Recording() = default;
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Creates the folder when needed and the three files (replacing earlier ones).
    bool open(const std::string& dir, std::string& error);
    void addPaint(const platform::PaintRecord& paint);
    void addStatus(uint32_t time, const std::string& text);
    // Flushes and closes the files; false with `error` when any write failed.
    bool close(std::string& error);

private:
    std::string dir_;
    std::FILE* paints_ = nullptr;
    std::FILE* pictures_ = nullptr;
    std::FILE* status_ = nullptr;
    uint64_t pictureBytes_ = 0;
};

}  // namespace vyx::host
