// Every text the compression job shows: message boxes (text and caption), the questions asked
// with Abort, Retry and Ignore, and the status line texts. One table, so that a front end, a test
// or a translator finds them all in one place.
#pragma once

#include "compressor/job.h"

namespace vyx {

// A failure that ends the job: a message box and the status text it leaves (none when null).
struct Failure {
    const char* message;
    const char* caption;
    const char* status;
};

// A question answered with Abort, Retry or Ignore, and the status text when the answer is Abort.
struct Question {
    const char* text;
    const char* caption;
    const char* abortStatus;
};

namespace messages {

// The job's own failures.
inline constexpr Failure NO_SOURCES{"No source images selected.", "Unable to Compress",
                                    "No source images selected - Aborted"};
inline constexpr Failure MOVIE_SIZE_OUT_OF_RANGE{"The movie size must be from 32 to 640 pixels.",
                                                 "Unable to Compress",
                                                 "Movie size out of range - Aborted"};
inline constexpr Failure DEST_FPS_BELOW_TWO{"The Dest FPS must be at least 2.",
                                            "Unable to Compress", "Dest FPS below 2 - Aborted"};
inline constexpr Failure LOW_MEMORY{"Not enough memory is available", "Low Memory",
                                    "Not enough memory - Aborted"};
inline constexpr Failure CANNOT_CREATE_OUTPUT{"Cannot create output file.", "File Error",
                                              "Cannot create output file - Aborted"};
inline constexpr Failure OUTPUT_IS_A_SOURCE{"The output file is one of the source images.",
                                            "Unable to Compress",
                                            "Output file is a source image - Aborted"};
// The base-layer coder's own message when it lacks working memory; it sets no status text.
inline constexpr Failure FRAME_COMPRESSION_LOW_MEMORY{"Not Enough Memory for frame compression!",
                                                      "VYX Error!", nullptr};

// The source frame reader's failures, in the order the reader checks them.
inline constexpr Failure CANNOT_OPEN_BMP{"Unable to open BMP file.", "File Error",
                                         "Unable to open BMP file - Aborted"};
inline constexpr Failure BMP_NOT_A_FILE{"BMP file is not a regular file.", "File Error",
                                        "BMP file is not a regular file - Aborted"};
inline constexpr Failure BMP_NOT_24_BIT{"BMP file is not 24 bit - Tavpack only reads 24 bit BMPs.",
                                        "Incompatible Format",
                                        "Incompatible Format: BMP file is not 24 bit"};
inline constexpr Failure BMP_COMPRESSED{
    "BMP file is compressed - Tavpack only reads uncompressed BMPs.", "Incompatible Format",
    "Incompatible Format: BMP file is compressed"};
inline constexpr Failure BMP_NOT_DIVISIBLE_BY_4{
    "BMP resolution must be divisible by 4.", "Incompatible Format",
    "Incompatible Format: BMP resolution must be divisible by 4"};
inline constexpr Failure BMP_NEGATIVE_WIDTH{"BMP file has a negative width.", "Incompatible Format",
                                            "Incompatible Format: BMP width is negative"};
inline constexpr Failure BMP_ZERO_WIDTH{"BMP file has a zero width.", "Incompatible Format",
                                        "Incompatible Format: BMP width is zero"};
inline constexpr Failure BMP_ZERO_HEIGHT{"BMP file has a zero height.", "Incompatible Format",
                                         "Incompatible Format: BMP height is zero"};
inline constexpr Failure BMP_HEIGHT_TOO_LARGE{"BMP file has a height that is too large.",
                                              "Incompatible Format",
                                              "Incompatible Format: BMP height is too large"};
inline constexpr Failure BMP_PIXELS_INSIDE_HEADERS{
    "BMP file has its pixel data inside its headers.", "Incompatible Format",
    "Incompatible Format: BMP pixel data starts inside the headers"};
inline constexpr Failure BMP_TOO_LARGE{"BMP file is too large.", "Incompatible Format",
                                       "Incompatible Format: BMP file is too large"};

// PNG frames (a file that starts with the PNG signature).
inline constexpr Failure PNG_NOT_DIVISIBLE_BY_4{
    "PNG resolution must be divisible by 4.", "Incompatible Format",
    "Incompatible Format: PNG resolution must be divisible by 4"};
inline constexpr Failure PNG_DAMAGED{"PNG file is damaged or incomplete.", "Incompatible Format",
                                     "Incompatible Format: PNG file is damaged or incomplete"};
inline constexpr Failure PNG_TOO_LARGE{"PNG file is too large.", "Incompatible Format",
                                       "Incompatible Format: PNG file is too large"};

// A YUV4MPEG2 stream read from standard input.
inline constexpr Failure STREAM_NOT_YUV4MPEG2{
    "Standard input is not a YUV4MPEG2 stream (pipe one from ffmpeg with -f yuv4mpegpipe).",
    "Incompatible Format", "Incompatible Format: not a YUV4MPEG2 stream"};
inline constexpr Failure STREAM_BAD_HEADER{
    "The YUV4MPEG2 stream header is malformed (it needs W, H and F values above zero).",
    "Incompatible Format", "Incompatible Format: malformed YUV4MPEG2 header"};
inline constexpr Failure STREAM_UNSUPPORTED_COLOURS{
    "The YUV4MPEG2 stream's colour format is not supported: Tavpack reads 8-bit 4:2:0, 4:2:2, "
    "4:4:4 and mono (ffmpeg: -pix_fmt yuv420p).",
    "Incompatible Format", "Incompatible Format: unsupported YUV4MPEG2 colour format"};
inline constexpr Failure STREAM_TOO_LARGE{"The YUV4MPEG2 stream's frames are too large.",
                                          "Incompatible Format",
                                          "Incompatible Format: YUV4MPEG2 frames are too large"};
inline constexpr Failure STREAM_BAD_FRAME_HEADER{
    "The YUV4MPEG2 stream is damaged: a frame does not start with FRAME.", "Incompatible Format",
    "Incompatible Format: damaged YUV4MPEG2 stream"};
inline constexpr Failure STREAM_NO_FRAMES{"The YUV4MPEG2 stream holds no whole frame.",
                                          "Unable to Compress",
                                          "No source images in the stream - Aborted"};
inline constexpr Failure STREAM_HEADER_UNENDED{
    "The YUV4MPEG2 stream's header line is too long or has no end: it must end with a line feed "
    "within its first 4096 bytes.",
    "Incompatible Format", "Incompatible Format: YUV4MPEG2 header line too long or unended"};
// Followed by the header's rate, as in "F4294967295:1".
inline constexpr Failure STREAM_BAD_RATE{
    "The YUV4MPEG2 stream's frame rate is out of range (1/1000 to 1000 frames per second):",
    "Incompatible Format", "Incompatible Format: YUV4MPEG2 frame rate out of range"};
inline constexpr Failure STREAM_TOO_LONG{"The YUV4MPEG2 stream holds too many frames.",
                                         "Unable to Compress",
                                         "Too many frames in the stream - Aborted"};
inline constexpr Failure CANNOT_READ_STREAM{"Unable to read standard input.", "File Error",
                                            "Unable to read standard input - Aborted"};
inline constexpr Failure CANNOT_WRITE_TEMPORARY{
    "Unable to write the temporary file that holds the frames of standard input - the disk may "
    "be full (set TMPDIR to another folder).",
    "Disk Error", "Unable to write the temporary file - Aborted"};
// Shown with the caption WARNING_CAPTION, followed by the number of whole frames.
inline constexpr const char* STREAM_ENDS_INSIDE_A_FRAME =
    "The YUV4MPEG2 stream ends inside a frame; the sequence ends at the last whole frame";
inline constexpr const char* WARNING_CAPTION = "Warning";

// Questions of the read and write loops.
inline constexpr Question READ_ERROR{"File Read Error - File may be corrupt.", "File Error",
                                     "Unable to read data from file - Aborted"};
inline constexpr Question WRITE_ERROR{"Unable to write data to file - Disk may be missing or full.",
                                      "Disk Error", "Unable to write data to file - Aborted"};

// Status texts of the job's ends that are not failures.
inline constexpr const char* COMPLETED_STATUS = "Compression completed normally";
// The job ran to its end, but the user ignored write errors: chunks are missing.
inline constexpr const char* NOT_WHOLE_STATUS = "Write errors ignored - the movie is not whole";
// Set by the front end when the user cancels.
inline constexpr const char* CANCELLED_STATUS = "Compression cancelled by user";

}  // namespace messages

// Shows the failure's message, sets its status text (if it has one) and returns false, the
// result by which every step of the job reports that the job has ended.
inline bool endJob(JobObserver& observer, const Failure& failure) {
    observer.showMessage(failure.message, failure.caption);
    if (failure.status) observer.setStatus(failure.status);
    return false;
}

// The same with the detail a terminal adds to the message (JobObserver::showFailure).
inline bool endJob(JobObserver& observer, const Failure& failure, const std::string& detail) {
    observer.showFailure(failure.message, failure.caption, detail);
    if (failure.status) observer.setStatus(failure.status);
    return false;
}

}  // namespace vyx
