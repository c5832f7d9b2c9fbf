// The compression job's settings snapshot and the observer through which it talks to its front
// end (the main window, or the command line).
#pragma once

#include <cstdint>
#include <string>

namespace vyx {

struct JobSettings {
    int32_t firstFrameQuality = 4000;  // bytes banked before the first frame
    int32_t kFrameQuality = 552;       // bytes banked before every K frame
    int32_t iFrameQuality = 432;       // bytes banked before every I-frame group
    int32_t widthIndex = 2;            // movie width = widthIndex x 32 + 32
    int32_t heightIndex = 1;           // movie height = heightIndex x 32 + 32
    int32_t acdLevel = 20000;
    int32_t ioffsetLevel = 2000;
    int32_t improveLevel = 2000;
    int32_t sourceFps = 30;
    int32_t destFps = 10;  // the movie stores destFps / 2 frames per second
    bool useIFrames = true;
    bool optimizedPalette = true;
    // Threads for the encoder's searches, 0 or less for one per processor; the movie is the
    // same for every number.
    int32_t threads = 0;
    // The quality-tuned encoder (encoder/tuned_encoder.h) instead of the fixed one: the same
    // format, codes and palette chosen for the least error per byte.
    bool tuneQuality = false;
    // Without it the tuned mode measures what the fixed encoder would spend on the movie with
    // these qualities (one more pass) and spends at most that, so that its movie is never
    // larger than the default mode's; with it the qualities are its budgets as they are (as a
    // data rate asks for).
    bool tunedSpendsQualities = false;
};

enum class Answer { Abort, Retry, Ignore };

// The compressor's one error convention. A step that can end the job returns [[nodiscard]] bool:
// true when the job goes on; false when the job has ended, after the step has shown its message
// and set its status text (endJob in compressor/messages.h), or has seen a cancel request, which
// the front end reports. The caller then only unwinds. Reads and writes with the user's say return
// IoResult, whose third outcome is an error the user chose to ignore: the job goes on, with fewer
// bytes than were asked for.
enum class [[nodiscard]] IoResult{Done, Ignored, JobEnded};

// Called on the job's thread; a window front end serialises the calls onto its own thread.
class JobObserver {
public:
    virtual ~JobObserver() = default;
    virtual void sourceSelected(int32_t position) = 0;
    virtual void showMessage(const std::string& text, const std::string& caption) = 0;
    // A failure's message with what the job found: `detail` names the file it concerns and says
    // what was found against what is needed. The message box's own text is the program's; a
    // window shows it alone (the default), a terminal adds the detail on the next line.
    virtual void showFailure(const std::string& text, const std::string& caption,
                             const std::string& detail) {
        (void)detail;
        showMessage(text, caption);
    }
    virtual Answer askAbortRetryIgnore(const std::string& text, const std::string& caption) = 0;
    // The question with the file it concerns and what went wrong, as showFailure's detail.
    virtual Answer askWithDetail(const std::string& text, const std::string& caption,
                                 const std::string& detail) {
        (void)detail;
        return askAbortRetryIgnore(text, caption);
    }
    virtual void setStatus(const std::string& text) = 0;
    virtual void finished(bool success) = 0;

    // Tested by the job before every source image read and every chunk write, and when a signal
    // interrupts a wait for a file; true stops it.
    virtual bool cancelRequested() { return false; }
    // Progress: after every chunk written, its tag, the movie frames written so far and the file
    // size.
    virtual void chunkWritten(uint8_t tag, int32_t framesWritten, int64_t bytesWritten) {
        (void)tag;
        (void)framesWritten;
        (void)bytesWritten;
    }
    // The passes of a job that goes over its sources more than twice (the quality-tuned mode):
    // a pass named `name` ("palette pass", "measuring", "planning", "encoding") begins, and
    // `doneBefore` and `doneAfter` are the shares of the job's work done when it begins and when
    // it ends. Passes that write nothing tell what they read by passPosition (sourceSelected
    // tells the palette pass and the encoding pass).
    virtual void passBegun(const char* name, double doneBefore, double doneAfter) {
        (void)name;
        (void)doneBefore;
        (void)doneAfter;
    }
    virtual void passPosition(int32_t position) { (void)position; }
    // The byte budget handed to the encoder for the next K frame or I-frame group.
    virtual void budgetGranted(int32_t budget) { (void)budget; }
    // Whether the job should hand over every picture the player will show (predictedPicture).
    virtual bool wantsPredictedPictures() { return false; }
    // A picture the player will show, W x H RGB, in the order it shows them (the I frames of a
    // group before their K frame), as the encoder predicts it.
    virtual void predictedPicture(const uint8_t* rgb, int32_t width, int32_t height) {
        (void)rgb;
        (void)width;
        (void)height;
    }
    // At the end of a job in which the user ignored read or write errors: how many of each.
    virtual void errorsIgnored(int32_t reads, int32_t writes) {
        (void)reads;
        (void)writes;
    }
};

}  // namespace vyx
