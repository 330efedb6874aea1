// A private X server (Xvfb) for tests of real X calls, on a free display
// number of its own, ended by its process id. DISPLAY points at it
// while the object lives. available() is false when Xvfb is not installed,
// so that such tests can be skipped.
#pragma once

#include <sys/types.h>

#include <string>

namespace tunvex::test {

class XvfbServer {
public:
    XvfbServer(int width, int height);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool available() const { return pid_ > 0 && !display_.empty(); }

private:
    void start(int number, int width, int height);

    pid_t pid_ = 0;
    std::string display_;
    std::string old_display_;
    bool had_display_ = false;
};

}  // namespace tunvex::test
