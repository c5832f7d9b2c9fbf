// A JobObserver for tests: records every call and answers Abort/Retry/Ignore questions from a
// script (Abort once the script runs out).
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "compressor/job.h"

namespace vyx::test {

class ScriptedObserver : public JobObserver {
public:
    explicit ScriptedObserver(std::deque<Answer> answers = {}) : answers_(std::move(answers)) {}

    void sourceSelected(int32_t position) override { selected.push_back(position); }
    void showMessage(const std::string& text, const std::string& caption) override {
        messages.push_back(caption + ": " + text);
    }
    void showFailure(const std::string& text, const std::string& caption,
                     const std::string& detail) override {
        showMessage(text, caption);
        details.push_back(detail);
    }
    Answer askAbortRetryIgnore(const std::string& text, const std::string& caption) override {
        questions.push_back(caption + ": " + text);
        if (answers_.empty()) return Answer::Abort;
        const Answer a = answers_.front();
        answers_.pop_front();
        return a;
    }
    Answer askWithDetail(const std::string& text, const std::string& caption,
                         const std::string& detail) override {
        questionDetails.push_back(detail);
        return askAbortRetryIgnore(text, caption);
    }
    void setStatus(const std::string& text) override { statuses.push_back(text); }
    void finished(bool success) override { results.push_back(success); }
    bool cancelRequested() override {
        return cancelAfterReads >= 0 && int(selected.size()) > cancelAfterReads;
    }
    void budgetGranted(int32_t budget) override { budgets.push_back(budget); }
    void chunkWritten(uint8_t, int32_t, int64_t) override {
        if (afterChunk) afterChunk(++chunks);
    }
    void errorsIgnored(int32_t reads, int32_t writes) override {
        ignored.push_back({reads, writes});
    }

    int cancelAfterReads = -1;  // request a cancel once this many source reads have been selected
    std::function<void(int chunk)> afterChunk;  // called after every chunk written, counted from 1
    int chunks = 0;
    std::vector<std::pair<int32_t, int32_t>> ignored;  // reads and writes, per errorsIgnored call
    std::vector<int32_t> budgets;
    std::vector<int32_t> selected;
    std::vector<std::string> messages, questions, statuses;
    std::vector<std::string> details;  // of the failures shown with one, in order
    std::vector<std::string> questionDetails;  // of the questions asked with one
    std::vector<bool> results;

private:
    std::deque<Answer> answers_;
};

}  // namespace vyx::test
