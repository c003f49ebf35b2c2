// Helpers shared by the test programs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kovela.h"

namespace kovela::test {

// One report as the error handler received it.
struct Report {
    int32_t status;
    std::u16string routine;
    std::u16string message;
    std::u16string file;
    int32_t line;
};

// Installs a handler on the calling thread that records every report and
// returns 0; the previous handler and mode come back on destruction.
class ErrorRecorder {
public:
    ErrorRecorder();
    ~ErrorRecorder();
    ErrorRecorder(const ErrorRecorder &) = delete;
    ErrorRecorder &operator=(const ErrorRecorder &) = delete;

    const std::vector<Report> &reports() const { return reports_; }
    size_t count() const { return reports_.size(); }
    const Report &last() const { return reports_.back(); }
    void clear() { reports_.clear(); }

private:
    static int32_t Handler(int32_t status, const char16_t *routine, const char16_t *message,
                           const char16_t *file, int32_t line, void *userData);
    std::vector<Report> reports_;
    KpErrorHandler previous_;
    void *previousData_ = nullptr;
    int32_t previousMode_;
};

// A fresh temporary folder, removed with its content on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string File(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Owns an image record: the record is released with its pixels.
struct ImageDeleter {
    void operator()(KpImage *image) const { kp_ReleaseImage(&image); }
};
using ImagePtr = std::unique_ptr<KpImage, ImageDeleter>;

// An option with an int32 value.
inline KpOption IntOption(int32_t key, int32_t value) {
    KpOption option{};
    option.key = key;
    option.value.i = value;
    return option;
}

// Exit status that std::exit(-n) leaves on this platform.
inline int ExitCodeOf(int status) { return status & 0xFF; }

std::u16string U16(const std::string &utf8);
std::string U8(const std::u16string &text);
std::string DataPath(const std::string &name);
std::vector<uint8_t> ReadFileBytes(const std::string &path);
void WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes);

}  // namespace kovela::test
