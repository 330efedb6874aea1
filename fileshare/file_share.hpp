// The folder share: a WebDAV server for one local folder, on threads of its
// own (its own io_context). No Qt. The client window and the headless engine
// each own one FileShare and hand its running state to the engine, which lists
// the WebDAV port among the shared ports while the share runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace tunvexservice {
struct ForwardInfo;
}

namespace tunvex::fileshare {

struct ShareSettings {
    std::filesystem::path folder;
    // 0 picks a free port (tests); port() tells which.
    std::uint16_t port = 8600;
    std::uint64_t max_write_bytes = 500ull << 20;
    bool allow_write = true;
    bool allow_delete = true;
};

// The share's settings from the client record's webdav fields.
ShareSettings share_settings_from(const tunvexservice::ForwardInfo& record);

class FileShare {
public:
    FileShare();
    ~FileShare();  // stops a running share
    FileShare(const FileShare&) = delete;
    FileShare& operator=(const FileShare&) = delete;

    // Binds 127.0.0.1:port and starts serving the folder. Returns an empty
    // text on success, else why the share did not start (no folder there,
    // port taken, ...), for the user to read. Running already: no change.
    std::string start_file_share(const ShareSettings& settings);
    // Closes the listener and every connection; when it returns the port is
    // free and file_share_running() is false. Not running: nothing happens.
    void stop_file_share();
    // True only between a successful bind and the end of serving. Any thread.
    bool file_share_running() const;
    // The bound port while running, else 0.
    std::uint16_t port() const;

private:
    struct Server;
    std::mutex mutex_;  // start and stop from different threads take turns
    std::unique_ptr<Server> server_;
    std::atomic<bool> running_{false};
    std::atomic<std::uint16_t> port_{0};
};

}  // namespace tunvex::fileshare
