// Reading and writing with the user's say (Abort, Retry, Ignore) when the file system fails, for
// the compressor's sources and its movie. Results follow the convention of compressor/job.h: a
// failure that ends the job has already been shown and given its status text when it is
// reported; the caller only unwinds.
//
// A cancel request seen while a read, a write or an open waits (the system call was interrupted
// by a signal), or while a question was open, ends the job without a status text: the front end
// reports the cancel.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "compressor/job.h"
#include "compressor/messages.h"

namespace vyx {

// Reads `length` bytes one at a time. A byte that cannot be read asks the read question: Abort
// ends the job (JobEnded), Retry reads the byte again, Ignore stops and leaves the rest of
// `destination` as it was (Ignored).
// `path` names the file in the question's detail.
IoResult readWithRetry(std::FILE* file, uint8_t* destination, size_t length, JobObserver& observer,
                       const std::string& path = {});

// Writes `length` bytes, asking the write question on a short write: Abort ends the job
// (JobEnded), Retry writes the rest again, Ignore drops the rest (Ignored).
IoResult writeWithRetry(int fd, const uint8_t* source, size_t length, JobObserver& observer);
// The same for bytes gathered from several places, written in one request.
IoResult writeWithRetry(int fd, const iovec* parts, int count, JobObserver& observer,
                        const std::string& path = {});

// Asks `question` and acts on the answer as both retry loops do: Abort ends the job with the
// question's status text, Ignore and Retry are handed back. A cancel that arrived while the
// question was open ends the job as a cancel.
IoResult ask(JobObserver& observer, const Question& question, bool& retry,
             const std::string& detail);

// open() that goes on when a signal interrupts it, unless the job was cancelled.
int openUnlessCancelled(const char* path, int flags, mode_t mode, JobObserver& observer);

// "PATH: REASON" for the errno of a failed call.
std::string withReason(const std::string& path, int error);

}  // namespace vyx
